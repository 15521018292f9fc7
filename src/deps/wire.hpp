// OSV's reply records as the scan reads them: the batch query's reply (advisory ids
// per queried package) and one advisory's detail record. Called by deps/osv. Each
// reply is read in one pass over its text. Only the members listed here are kept; a
// JSON null counts as absent; a kept member written twice in one object, a value of
// the wrong kind, text that is not UTF-8 or nesting deeper than 64 makes the whole
// reply unreadable (zentrivo::Error naming the record it expected).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentrivo::deps {

// The reply to POST /v1/querybatch: entry i holds the advisory ids of query i.
struct BatchRes {
  std::vector<std::vector<std::string>> results;
  uint64_t answered = 0;  // the results in the reply, kept or not
};

struct AffectedPackage {
  std::optional<std::string> ecosystem;
  std::optional<std::string> name;
};
struct Event {
  std::optional<std::string> fixed;  // a version in which the advisory is fixed
};
struct Range {
  std::vector<Event> events;  // only the first event with a fixed version, if any
};
struct Affected {
  std::optional<AffectedPackage> package;
  std::vector<Range> ranges;  // only the first range with a fixed version, if any
  // The string "severity" member of `database_specific`, the one member of it read.
  std::optional<std::string> database_severity;
};
// The reply to GET /v1/vulns/{id}.
struct VulnDetail {
  std::optional<std::string> summary;
  std::optional<std::string> details;
  // Only the entries that can give what is read of them, in order: those naming a
  // package (name and ecosystem) with a fixed version, and the first with a
  // severity. A record may list millions, most of them giving nothing.
  std::vector<Affected> affected;
  std::optional<std::string> database_severity;  // as in `Affected`
};

// The results of the first `kept` queries are kept; `answered` counts them all.
BatchRes read_batch_reply(std::string_view body, size_t kept = SIZE_MAX);
VulnDetail read_vuln_detail(std::string_view body);

}  // namespace zentrivo::deps
