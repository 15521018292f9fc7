// Markdown texts of a review on a code host: inline comment bodies (with a
// committable suggestion when the model's proposal passes its checks), the
// summary comment, the nothing-reviewable note and the pending placeholder.
// None carries the signature; the provider layer appends it when posting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "llm/contract.hpp"
#include "providers/types.hpp"
#include "review/anchor.hpp"

namespace zentrivo::review {

using llm::Finding;

// "🚨" BLOCKING, "⚠️" HIGH, "ℹ️" MEDIUM, "💡" LOW, "•" otherwise (upper-cased).
std::string_view severity_emoji(std::string_view severity);

struct InlineBody {
  std::string body;
  bool suggested = false;  // a suggestion block was attached
};

// The body of the inline comment for `finding` anchored at `anchored_line`.
// Only a single-line comment at the finding's own line (`single_line`), on a host
// that takes suggestions (`host`), may carry one; `file_lines` may be null when the
// diff has no lines of the file.
InlineBody render_inline_comment(const Config& config, const HostCapabilities& host,
                                 const Finding& finding, const FileLines* file_lines,
                                 uint64_t anchored_line, bool single_line);

// The summary comment: header, summary, recommendation, inline count, the
// findings that got no inline comment, and the footer.
std::string render_summary_comment(std::string_view summary, std::string_view recommendation,
                                   const std::vector<Finding>& unanchored, size_t inline_count);

// The note for a change with nothing reviewable left after filtering.
// `advisories_section` is the rendered dependency-advisories section, empty when
// there are no advisories; `findings` are the deterministic findings.
std::string render_no_reviewable_summary(std::string_view advisories_section,
                                         const std::vector<Finding>& findings);

// One entry of a findings list, "\n- {marker} **{SEVERITY}** — {location} — {body}",
// with the model's severity and body made safe for the Markdown around them.
std::string finding_list_entry(const Finding& f, std::string_view location);

// The placeholder posted while a review runs.
std::string pending_status_body();

}  // namespace zentrivo::review
