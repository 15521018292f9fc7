#include "deps/wire.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>

#include "core/error.hpp"
#include "core/json_reader.hpp"
#include "core/text.hpp"

namespace zentrivo::deps {

namespace {

using json::JsonReader;

// Deeper than any record read here. The reply is measured before it is read, so a
// hostile nesting costs one pass over its text.
constexpr size_t kMaxDepth = 64;

// A reader over a whole reply, refused at once when it is not UTF-8 (every text in
// it is placed into comments and JSON as is) or nests too deep.
JsonReader open_reply(std::string_view body) {
  if (!text::is_valid_utf8(body)) throw Error("the reply is not valid UTF-8");
  if (json::too_deep_at(body, kMaxDepth))
    throw Error(fmt::format("JSON nested deeper than {}", kMaxDepth));
  return JsonReader(body);
}

// One object of a record, member by member: `read(name)` reads the value of a
// member named in `known`, every other member is skipped.
template <class Read>
void read_members(JsonReader& r, std::string_view type,
                  std::initializer_list<std::string_view> known, Read&& read) {
  json::Members m(r, type);
  std::string key;
  while (m.next(key)) {
    const auto it = std::find(known.begin(), known.end(), key);
    if (it == known.end()) {
      m.skip();
      continue;
    }
    m.known(key);
    read(*it);
  }
}

// A member's list; null reads as an empty one. Every element is read, so a
// malformed one still makes the reply unreadable, but only those `keep(element,
// kept so far)` takes are held: a record may list millions that give nothing.
template <class Read, class Keep>
auto read_list(JsonReader& r, Read&& read, Keep&& keep) {
  std::vector<decltype(read(r))> out;
  if (r.take_null()) return out;
  r.begin_array("a sequence");
  while (r.next_element()) {
    auto element = read(r);
    if (keep(element, out)) out.push_back(std::move(element));
  }
  return out;
}

template <class Read>
auto read_list(JsonReader& r, Read&& read) {
  return read_list(r, read, [](const auto&, const auto&) { return true; });
}

// The string "severity" of a `database_specific` value. Each database writes its
// own members here, so nothing in it is refused: another kind of value, or of
// severity, counts as none, and a repeated member keeps its last value.
std::optional<std::string> read_database_severity(JsonReader& r) {
  if (r.peek() != '{') {
    r.skip_value();
    return std::nullopt;
  }
  std::optional<std::string> severity;
  r.begin_object("a map");
  std::string key;
  while (r.next_key(key)) {
    if (key == "severity" && r.peek() == '"') {
      severity = r.read_string();
    } else {
      if (key == "severity") severity.reset();
      r.skip_value();
    }
  }
  return severity;
}

Event read_event(JsonReader& r) {
  Event e;
  read_members(r, "struct Event", {"fixed"},
               [&](std::string_view) { e.fixed = r.read_optional_string(); });
  return e;
}

// Only the first event that names a fixed version is kept: nothing reads the others.
Range read_range(JsonReader& r) {
  Range range;
  read_members(r, "struct Range", {"events"}, [&](std::string_view) {
    range.events = read_list(r, read_event, [](const Event& e, const std::vector<Event>& kept) {
      return e.fixed && kept.empty();
    });
  });
  return range;
}

std::optional<AffectedPackage> read_package(JsonReader& r) {
  if (r.take_null()) return std::nullopt;
  AffectedPackage p;
  read_members(r, "struct AffectedPackage", {"ecosystem", "name"}, [&](std::string_view name) {
    if (name == "ecosystem") {
      p.ecosystem = r.read_optional_string();
    } else {
      p.name = r.read_optional_string();
    }
  });
  return p;
}

Affected read_affected(JsonReader& r) {
  Affected a;
  read_members(
      r, "struct Affected", {"package", "ranges", "database_specific"}, [&](std::string_view name) {
        if (name == "package") {
          a.package = read_package(r);
        } else if (name == "ranges") {
          // Only the first range that names a fixed version, as of its events.
          a.ranges =
              read_list(r, read_range, [](const Range& range, const std::vector<Range>& kept) {
                return !range.events.empty() && kept.empty();
              });
        } else {
          a.database_severity = read_database_severity(r);
        }
      });
  return a;
}

// Only an entry that can give something is kept: a fixed version for a named
// package, or the record's severity when no earlier entry gave one.
std::vector<Affected> read_affected_list(JsonReader& r) {
  bool severity = false;
  return read_list(r, read_affected, [&](const Affected& a, const std::vector<Affected>&) {
    const bool names_fix =
        a.package && a.package->name && a.package->ecosystem && !a.ranges.empty();
    if (!names_fix && (severity || !a.database_severity)) return false;
    severity |= a.database_severity.has_value();
    return true;
  });
}

std::string read_vuln_id(JsonReader& r) {
  std::optional<std::string> id;
  read_members(r, "struct VulnRef", {"id"},
               [&](std::string_view) { id = r.read_optional_string(); });
  if (!id) r.fail_data(json::missing_field("id"));
  return std::move(*id);
}

std::vector<std::string> read_batch_result(JsonReader& r) {
  std::vector<std::string> ids;
  read_members(r, "struct BatchResult", {"vulns"},
               [&](std::string_view) { ids = read_list(r, read_vuln_id); });
  return ids;
}

}  // namespace

BatchRes read_batch_reply(std::string_view body, size_t kept) {
  JsonReader r = open_reply(body);
  BatchRes res;
  read_members(r, "struct BatchRes", {"results"}, [&](std::string_view) {
    // Results past the queries asked are read and counted only: an answer of a
    // million empty results is refused for its count, not held.
    res.results = read_list(r, read_batch_result, [&](const auto&, const auto& held) {
      ++res.answered;
      return held.size() < kept;
    });
  });
  r.finish();
  return res;
}

VulnDetail read_vuln_detail(std::string_view body) {
  JsonReader r = open_reply(body);
  VulnDetail d;
  read_members(r, "struct VulnDetail", {"summary", "details", "affected", "database_specific"},
               [&](std::string_view name) {
                 if (name == "summary") {
                   d.summary = r.read_optional_string();
                 } else if (name == "details") {
                   d.details = r.read_optional_string();
                 } else if (name == "affected") {
                   d.affected = read_affected_list(r);
                 } else {
                   d.database_severity = read_database_severity(r);
                 }
               });
  r.finish();
  return d;
}

}  // namespace zentrivo::deps
