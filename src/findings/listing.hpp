// Listing the bot's own findings on a pull request with their lifecycle state
// (active, resolved, unparseable), read from its review threads on the host, and
// the warning about findings written against an older commit. Called by the
// command line (`get-findings`), the MCP server and the hand-off (handoff.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "findings/records.hpp"

namespace zentrivo::findings {

// The bot's findings on pull request `pr` of `repo` on the host named `provider`
// ("github", "bitbucket" or "gitlab"), with the pull request's head commit. Reads
// the pull request, `.vexil.toml` from its base branch and the review threads, one
// request after another on one HTTP client; posts and changes nothing. A host that
// cannot track findings is the UnsupportedHost outcome, not an error.
FindingsOutput get_findings(const Config& config, std::string_view provider, std::string_view repo,
                            uint64_t pr);

// Set when at least one active finding names an original commit other than the
// head (exact comparison; findings without one are not counted).
std::optional<std::string> stale_findings_warning(const std::optional<std::string>& head_sha,
                                                  const std::vector<OutstandingFinding>& active);

}  // namespace zentrivo::findings
