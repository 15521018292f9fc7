#include "review/prepare_diff.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/text.hpp"
#include "diff/diff.hpp"
#include "diff/filter.hpp"
#include "diff/glob.hpp"
#include "diff/pack.hpp"

namespace zentrivo::review {
namespace {

// A list of untrusted paths for a log line: bracketed, each quoted and escaped.
std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += text::quoted_for_log(items[i]);
  }
  out += "]";
  return out;
}

llm::Finding to_finding(diff::HygieneFinding&& h) {
  llm::Finding f;
  f.severity = std::move(h.severity);
  f.file = std::move(h.path);
  f.body = std::move(h.body);
  f.confidence = 100;
  return f;
}

// `owned`, when given, holds `raw_diff`'s bytes: it is moved from when the diff is
// shown whole, and freed once packed, before the log lines that may list thousands
// of paths are built beside it.
PreparedDiff prepare(const Config& config, std::string_view raw_diff, std::string* owned,
                     std::vector<diff::SectionSpan> sections) {
  const diff::FilterOptions filters{.include = config.include_globs,
                                    .exclude = config.exclude_globs,
                                    .vendored = config.vendored_globs};
  const diff::Selection sel = diff::select_sections(sections, filters);

  PreparedDiff out;
  // From the raw diff, so a file the globs exclude still gets its hygiene findings.
  for (auto& h : diff::hygiene_findings(sections, filters))
    out.hygiene_findings.push_back(to_finding(std::move(h)));

  diff::PackedDiff packed = diff::pack_sections(
      raw_diff, sections, sel.keep,
      {.budget = config.max_diff_chars, .bundling = config.file_bundling}, owned);
  std::vector<diff::SectionSpan>().swap(sections);
  if (owned) std::string().swap(*owned);

  if (!sel.skipped.empty()) {
    spdlog::info("skipped {} file(s) by glob: {}", sel.skipped.size(), quoted_list(sel.skipped));
  }
  if (!packed.omitted.empty()) {
    spdlog::info("packed diff: omitted {} lower-priority file(s) to fit budget: {}",
                 packed.omitted.size(), quoted_list(packed.omitted));
  }
  out.text = std::move(packed.text);
  // Blank text is no review at all, so there is nothing to say the model misses.
  if (!text::trim_start(out.text).empty())
    out.note = diff_omission_notes(sel.skipped, packed.omitted);
  out.truncated = !packed.omitted.empty();
  return out;
}

}  // namespace

std::string list_with_more(const std::vector<std::string>& names, size_t count) {
  std::string out;
  size_t shown = std::min<size_t>({names.size(), count, 10});
  for (size_t i = 0; i < shown; ++i) {
    if (i) out += ", ";
    out += names[i];
  }
  if (count > 10) out += fmt::format(", and {} more", count - 10);
  return out;
}

std::optional<std::string> diff_omission_notes(const std::vector<std::string>& skipped,
                                               const std::vector<std::string>& omitted) {
  std::vector<std::string> parts;
  if (!skipped.empty()) {
    parts.push_back(fmt::format(
        "{} file(s) are excluded from the diff by this repository's configuration and are NOT "
        "shown: {}. They may well have been changed — do not infer from their absence that they "
        "were not updated, and do not report them as missing.",
        skipped.size(), list_with_more(skipped, skipped.size())));
  }
  if (!omitted.empty()) {
    parts.push_back(
        fmt::format("{} file(s) were omitted to fit the size limit and were NOT reviewed: {}",
                    omitted.size(), list_with_more(omitted, omitted.size())));
  }
  if (parts.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(parts, " "));
}

PreparedDiff prepare_diff(const Config& config, std::string_view raw_diff) {
  return prepare(config, raw_diff, nullptr, diff::split_spans(raw_diff));
}

PreparedDiff prepare_owned_diff(const Config& config, std::string raw_diff) {
  std::vector<diff::SectionSpan> sections = diff::split_spans(raw_diff);
  return prepare_owned_diff(config, std::move(raw_diff), std::move(sections));
}

PreparedDiff prepare_owned_diff(const Config& config, std::string raw_diff,
                                std::vector<diff::SectionSpan> sections) {
  return prepare(config, raw_diff, &raw_diff, std::move(sections));
}

}  // namespace zentrivo::review
