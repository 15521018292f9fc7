#include "deps/wire.hpp"

#include <fmt/format.h>

#include <unordered_set>

#include "core/error.hpp"

namespace zentrivo::deps {

namespace {

using J = json::Sorted;

// A member written twice in one object is marked under this prefix when the parse
// ends that object, so the record readers can refuse it; the DOM itself keeps the
// last value, as a plain parse would.
constexpr std::string_view kDuplicate =
    "\x01"
    "duplicate:";
// Deeper than any record read here; the bound keeps a hostile reply from making the
// parser's stack (and the value's destructor) walk an unbounded nesting.
constexpr int kMaxDepth = 64;

J parse_reply(std::string_view body) {
  std::vector<std::unordered_set<std::string>> keys;
  std::vector<std::vector<std::string>> duplicates;
  auto track = [&](int depth, J::parse_event_t event, J& parsed) {
    switch (event) {
      case J::parse_event_t::object_start:
      case J::parse_event_t::array_start:
        if (depth >= kMaxDepth) throw Error("JSON nested deeper than " + std::to_string(kMaxDepth));
        if (event == J::parse_event_t::object_start) {
          keys.emplace_back();
          duplicates.emplace_back();
        }
        break;
      case J::parse_event_t::key:
        if (!keys.back().insert(parsed.get<std::string>()).second)
          duplicates.back().push_back(parsed.get<std::string>());
        break;
      case J::parse_event_t::object_end:
        for (const auto& k : duplicates.back()) parsed[std::string(kDuplicate) + k] = true;
        keys.pop_back();
        duplicates.pop_back();
        break;
      default:
        break;
    }
    return true;
  };
  try {
    return J::parse(body, track);
  } catch (const J::exception& e) {
    throw Error(e.what());
  }
}

[[noreturn]] void invalid_type(const J& v, std::string_view expected) {
  throw Error(fmt::format("invalid type: {}, expected {}", v.type_name(), expected));
}

const J& record(const J& v, std::string_view name) {
  if (!v.is_object()) invalid_type(v, fmt::format("struct {}", name));
  return v;
}

// The member's value; null when absent or JSON null.
const J* member(const J& obj, std::string_view name) {
  if (obj.contains(std::string(kDuplicate) + std::string(name)))
    throw Error(fmt::format("duplicate field `{}`", name));
  auto it = obj.find(std::string(name));
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

std::optional<std::string> optional_string(const J& obj, std::string_view name) {
  const J* v = member(obj, name);
  if (!v) return std::nullopt;
  if (!v->is_string()) invalid_type(*v, "a string");
  return v->get<std::string>();
}

std::optional<J> any_value(const J& obj, std::string_view name) {
  const J* v = member(obj, name);
  return v ? std::optional<J>(*v) : std::nullopt;
}

template <class Read>
auto list(const J& obj, std::string_view name, Read&& read) {
  std::vector<decltype(read(obj))> out;
  const J* v = member(obj, name);
  if (!v) return out;
  if (!v->is_array()) invalid_type(*v, "a sequence");
  out.reserve(v->size());
  for (const J& e : *v) out.push_back(read(e));
  return out;
}

Event read_event(const J& v) {
  return Event{optional_string(record(v, "Event"), "fixed")};
}

Range read_range(const J& v) {
  return Range{list(record(v, "Range"), "events", read_event)};
}

Affected read_affected(const J& v) {
  const J& o = record(v, "Affected");
  Affected a;
  if (const J* p = member(o, "package")) {
    const J& po = record(*p, "AffectedPackage");
    a.package = AffectedPackage{optional_string(po, "ecosystem"), optional_string(po, "name")};
  }
  a.ranges = list(o, "ranges", read_range);
  a.database_specific = any_value(o, "database_specific");
  return a;
}

}  // namespace

BatchRes read_batch_reply(std::string_view body) {
  J doc = parse_reply(body);
  BatchRes res;
  res.results = list(record(doc, "BatchRes"), "results", [](const J& r) {
    return list(record(r, "BatchResult"), "vulns", [](const J& ref) {
      auto id = optional_string(record(ref, "VulnRef"), "id");
      if (!id) throw Error("missing field `id`");
      return *id;
    });
  });
  return res;
}

VulnDetail read_vuln_detail(std::string_view body) {
  J doc = parse_reply(body);
  const J& o = record(doc, "VulnDetail");
  VulnDetail d;
  d.summary = optional_string(o, "summary");
  d.details = optional_string(o, "details");
  d.affected = list(o, "affected", read_affected);
  d.database_specific = any_value(o, "database_specific");
  return d;
}

}  // namespace zentrivo::deps
