// Markdown texts of a review on a code host: inline comment bodies (with a
// committable suggestion when the model's proposal passes its checks), the
// summary comment, the nothing-reviewable note and the pending placeholder.
// None carries the signature; the provider layer appends it when posting. The
// inline bodies and the summaries are rendered to fit the host's limit on a
// comment's length, with room for what the provider layer adds, so what is posted
// is what was rendered (and fingerprinted).
#pragma once

#include <cstdint>
#include <optional>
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
// diff has no lines of the file. A body longer than the host takes, once signed
// with COMMENT_MARKER (and marked), loses its suggestion (cut short it would
// commit broken code), then is shortened with a note saying so.
InlineBody render_inline_comment(const Config& config, const HostCapabilities& host,
                                 const Finding& finding, const FileLines* file_lines,
                                 uint64_t anchored_line, bool single_line);

// A section a pipeline adds after the summary's footer (the dependency
// advisories, its notes, the change map's walkthrough and diagram).
struct SummarySection {
  std::string text;  // Markdown, without the blank line put before it
  // Set for a section shown whole or not at all, since cut short it would not
  // read (a table, a diagram): how the note on what was left out names it. Unset:
  // a text shortened like the model's when the comment must be.
  std::optional<std::string_view> whole;
};

// What a summary comment is made of, kept apart until it is rendered so that it
// can be fitted to its host.
struct SummaryParts {
  std::string summary;          // the model's
  std::string recommendation;   // floored
  std::vector<Finding> listed;  // the findings that got no inline comment, in order
  size_t inline_count = 0;
  std::vector<SummarySection> sections;  // in the order shown
};

// The summary comment: header, summary, recommendation, inline count, the listed
// findings, the footer, then the sections. With `max_chars`, in at most that many
// characters, the header, the labels, the counts and the footer always whole:
// the texts (the model's summary and recommendation, each listed finding, each
// section that may be shortened) are cut to one common length, only the longer
// ones, each with a note; a section that must stay whole is shown while it fits
// beside the texts (whole, or at their shortest when they must be cut anyway) and
// named in a closing note otherwise; when not even the texts at their shortest
// fit, the last listed findings are left out, with a note counting them.
std::string render_summary(const SummaryParts& parts,
                           std::optional<size_t> max_chars = std::nullopt);

// The note for a change with nothing reviewable left after filtering.
// `advisories_section` is the rendered dependency-advisories section, empty when
// there are no advisories; `findings` are the deterministic findings. Fitted to
// `max_chars` as the summary is.
std::string render_no_reviewable_summary(std::string_view advisories_section,
                                         const std::vector<Finding>& findings,
                                         std::optional<size_t> max_chars = std::nullopt);

// One entry of a findings list, "\n- {marker} **{SEVERITY}** — {location} — {body}",
// with the model's severity and body made safe for the Markdown around them.
std::string finding_list_entry(const Finding& f, std::string_view location);

// The placeholder posted while a review runs.
std::string pending_status_body();

}  // namespace zentrivo::review
