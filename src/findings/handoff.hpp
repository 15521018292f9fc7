// Packaging selected findings of a pull request for a coding agent: for each
// requested fingerprint, which finding it is, what kind of attention it needs and
// one sentence saying why. Resolves, posts and edits nothing. Called by the
// command line (`resolve-findings`) and the MCP server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "findings/records.hpp"

namespace zentrivo::findings {

// Carried by every result: a field named "resolve" reads as if something was done.
extern const std::string_view HANDOFF_DISCLAIMER;

// Lists the pull request's findings (listing.hpp) and hands over the requested
// ones; errors are the listing's.
ResolveOutput resolve_findings(const Config& config, std::string_view provider,
                               std::string_view repo, uint64_t pr,
                               const std::vector<std::string>& fingerprints);

// The hand-offs of a listing (an empty `fingerprints` means every active
// finding). A host that cannot track findings gives `unsupported` and no
// hand-offs, whatever was requested.
ResolveOutput handoffs_from_listing(const FindingsOutput& listing,
                                    const std::vector<std::string>& fingerprints);

// The fingerprints of the active findings that carry one, in list order.
std::vector<std::string> active_fingerprints(const std::vector<OutstandingFinding>& findings);

// The first finding of `searched` carrying exactly `requested`, handed over; a
// NotFound hand-off when none does.
FindingHandoff handoff_for_fingerprint(std::string_view requested,
                                       const std::vector<OutstandingFinding>& searched,
                                       const std::optional<std::string>& head_sha);

// What to do with one finding, and the sentence that says why.
std::pair<HandoffAction, std::string> handoff_for(const OutstandingFinding& finding,
                                                  const std::optional<std::string>& head_sha);

}  // namespace zentrivo::findings
