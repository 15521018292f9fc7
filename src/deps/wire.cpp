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

// A member's list; null reads as an empty one.
template <class Read>
auto read_list(JsonReader& r, Read&& read) {
  std::vector<decltype(read(r))> out;
  if (r.take_null()) return out;
  r.begin_array("a sequence");
  while (r.next_element()) out.push_back(read(r));
  return out;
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

// Every event is read, so a malformed one still makes the reply unreadable, but only
// the first that names a fixed version is kept: nothing reads the others, and a
// record may list hundreds of thousands.
Range read_range(JsonReader& r) {
  Range range;
  read_members(r, "struct Range", {"events"}, [&](std::string_view) {
    if (r.take_null()) return;
    r.begin_array("a sequence");
    while (r.next_element()) {
      Event e = read_event(r);
      if (e.fixed && range.events.empty()) range.events.push_back(std::move(e));
    }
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

// Every range is read, but only the first that names a fixed version is kept, as
// in a range's events.
std::vector<Range> read_ranges(JsonReader& r) {
  std::vector<Range> kept;
  if (r.take_null()) return kept;
  r.begin_array("a sequence");
  while (r.next_element()) {
    Range range = read_range(r);
    if (!range.events.empty() && kept.empty()) kept.push_back(std::move(range));
  }
  return kept;
}

Affected read_affected(JsonReader& r) {
  Affected a;
  read_members(r, "struct Affected", {"package", "ranges", "database_specific"},
               [&](std::string_view name) {
                 if (name == "package") {
                   a.package = read_package(r);
                 } else if (name == "ranges") {
                   a.ranges = read_ranges(r);
                 } else {
                   a.database_severity = read_database_severity(r);
                 }
               });
  return a;
}

// Every entry is read, so a malformed one still makes the reply unreadable, but only
// one that can give something is kept: a fixed version for a named package, or the
// record's severity when no earlier entry gave one. A list of a million empty
// entries keeps none of them.
std::vector<Affected> read_affected_list(JsonReader& r) {
  std::vector<Affected> kept;
  if (r.take_null()) return kept;
  bool severity = false;
  r.begin_array("a sequence");
  while (r.next_element()) {
    Affected a = read_affected(r);
    const bool names_fix =
        a.package && a.package->name && a.package->ecosystem && !a.ranges.empty();
    if (!names_fix && (severity || !a.database_severity)) continue;
    severity |= a.database_severity.has_value();
    kept.push_back(std::move(a));
  }
  return kept;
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
    if (r.take_null()) return;
    r.begin_array("a sequence");
    while (r.next_element()) {
      std::vector<std::string> ids = read_batch_result(r);
      if (res.results.size() < kept) res.results.push_back(std::move(ids));
      ++res.answered;
    }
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
