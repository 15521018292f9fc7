#include "findings/listing.hpp"

#include <fmt/format.h>

namespace zentrivo::findings {

std::optional<std::string> stale_findings_warning(const std::optional<std::string>& head_sha,
                                                  const std::vector<OutstandingFinding>& active) {
  if (!head_sha || active.empty()) return std::nullopt;
  size_t stale = 0;
  for (const auto& f : active)
    if (f.original_commit && *f.original_commit != *head_sha) ++stale;
  if (stale == 0) return std::nullopt;
  return fmt::format(
      "{} of {} active finding(s) were written against an earlier commit than the current head "
      "({}). Their line numbers refer to that commit \xE2\x80\x94 re-read the code before acting "
      "on one, and do not assume it is still present.",
      stale, active.size(), *head_sha);
}

}  // namespace zentrivo::findings
