#include "review/render.hpp"

#include <fmt/format.h>

#include <optional>

#include "core/markdown.hpp"
#include "core/text.hpp"
#include "providers/fingerprint.hpp"
#include "review/suggest.hpp"

namespace zentrivo::review {
namespace {

using markdown::Placement;

constexpr std::string_view kHeader = "\xF0\x9F\xA4\x96 **Automated review**";
constexpr std::string_view kFooter =
    "\n\n_Automated advisory review \xE2\x80\x94 a human still owns the merge decision._";

// "**HIGH**": the model's severity word, upper-cased, kept on its line.
std::string severity_word(std::string_view severity) {
  return markdown::model_words(text::to_upper(severity));
}

std::optional<std::string_view> text_of(const FileLines& lines, uint64_t line) {
  auto it = lines.find(line);
  if (it == lines.end()) return std::nullopt;
  return std::string_view(it->second);
}

}  // namespace

std::string finding_list_entry(const Finding& f, std::string_view location) {
  return fmt::format("\n- {} **{}** \xE2\x80\x94 {} \xE2\x80\x94 {}", severity_emoji(f.severity),
                     severity_word(f.severity), location,
                     markdown::model_text(text::trim(f.body), Placement::InListEntry));
}

std::string_view severity_emoji(std::string_view severity) {
  const std::string upper = text::to_upper(severity);
  if (upper == "BLOCKING") return "\xF0\x9F\x9A\xA8";
  if (upper == "HIGH") return "\xE2\x9A\xA0\xEF\xB8\x8F";
  if (upper == "MEDIUM") return "\xE2\x84\xB9\xEF\xB8\x8F";
  if (upper == "LOW") return "\xF0\x9F\x92\xA1";
  return "\xE2\x80\xA2";
}

InlineBody render_inline_comment(const Config& config, const HostCapabilities& host,
                                 const Finding& finding, const FileLines* file_lines,
                                 uint64_t anchored_line, bool single_line) {
  InlineBody out;
  // The shape is the providers': the reconciliation reads an earlier comment's
  // claim back from it.
  out.body =
      providers::finding_head(severity_emoji(finding.severity), severity_word(finding.severity),
                              markdown::model_text(text::trim(finding.body), Placement::AfterText));
  if (!single_line || !config.suggestions || !host.suggestion_fence || !finding.suggestion ||
      file_lines == nullptr || file_lines->empty()) {
    return out;
  }
  const auto line_text = text_of(*file_lines, anchored_line);
  if (!line_text) return out;
  const auto previous = anchored_line > 0 ? text_of(*file_lines, anchored_line - 1) : std::nullopt;
  const auto next =
      anchored_line < UINT64_MAX ? text_of(*file_lines, anchored_line + 1) : std::nullopt;
  if (auto code = sanitize_suggestion(*finding.suggestion, *line_text, previous, next)) {
    out.body = providers::with_suggestion_block(*host.suggestion_fence, out.body, *code);
    out.suggested = true;
  }
  return out;
}

std::string render_summary_comment(std::string_view summary, std::string_view recommendation,
                                   const std::vector<Finding>& unanchored, size_t inline_count) {
  std::string out =
      fmt::format("{}\n\n{}\n\n**Recommendation:** {}", kHeader,
                  markdown::model_text(text::trim(summary), Placement::LineStart),
                  markdown::model_text(text::trim(recommendation), Placement::AfterText));
  if (inline_count != 0) out += fmt::format("\n\n_{} inline comment(s) below._", inline_count);
  if (!unanchored.empty()) {
    out += "\n\n## Findings";
    for (const auto& f : unanchored) {
      const std::string file = markdown::code_span(f.file);
      out += finding_list_entry(f, f.line ? fmt::format("{} (~{})", file, *f.line) : file);
    }
  } else if (inline_count == 0) {
    out += "\n\nNo blocking issues found.";
  }
  out += kFooter;
  return out;
}

std::string render_no_reviewable_summary(std::string_view advisories_section,
                                         const std::vector<Finding>& findings) {
  std::string out(kHeader);
  out += "\n\nNo reviewable source changes (all files excluded by filters).";
  if (!advisories_section.empty()) {
    out += "\n\n";
    out += advisories_section;
  }
  if (!findings.empty()) {
    out += "\n\n## Findings";
    for (const auto& f : findings) out += finding_list_entry(f, markdown::code_span(f.file));
  }
  out += kFooter;
  return out;
}

std::string pending_status_body() {
  return fmt::format(
      "{}\n\n\xE2\x8F\xB3 _Reviewing this PR\xE2\x80\xA6 (this comment will update shortly)_\n\n{}",
      kHeader, "<!-- vexil-status:pending -->");
}

}  // namespace zentrivo::review
