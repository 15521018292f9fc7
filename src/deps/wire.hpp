// OSV's reply records as the scan reads them: the batch query's reply (advisory ids
// per queried package) and one advisory's detail record. Called by deps/osv. Only
// the members listed here are kept; a JSON null counts as absent; a kept member
// written twice in one object, or a value of the wrong kind, makes the whole reply
// unreadable (zentrivo::Error naming the record it expected).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace zentrivo::deps {

// The reply to POST /v1/querybatch: entry i holds the advisory ids of query i.
struct BatchRes {
  std::vector<std::vector<std::string>> results;
};

struct AffectedPackage {
  std::optional<std::string> ecosystem;
  std::optional<std::string> name;
};
struct Event {
  std::optional<std::string> fixed;  // a version in which the advisory is fixed
};
struct Range {
  std::vector<Event> events;
};
struct Affected {
  std::optional<AffectedPackage> package;
  std::vector<Range> ranges;
  std::optional<json::Sorted> database_specific;
};
// The reply to GET /v1/vulns/{id}.
struct VulnDetail {
  std::optional<std::string> summary;
  std::optional<std::string> details;
  std::vector<Affected> affected;
  std::optional<json::Sorted> database_specific;
};

BatchRes read_batch_reply(std::string_view body);
VulnDetail read_vuln_detail(std::string_view body);

}  // namespace zentrivo::deps
