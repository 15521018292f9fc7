/*
 * Decides which sections of a diff stay in the review and derives hygiene findings for new files.
 * Both jobs work on the spans `split_spans` returns: selection yields one keep flag per span plus
 * the dropped paths, and `join_sections` turns those flags into text only when something was
 * dropped. The findings come from the path, flags and counts stored in each span, so the diff text
 * is not read again. An invalid include or exclude pattern lets every path through, while an
 * invalid vendored list makes no path vendored. Globs are compiled on each call and nothing is
 * kept between calls.
 */
#include "diff/filter.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "core/markdown.hpp"
#include "core/text.hpp"
#include "diff/glob.hpp"

namespace zentrivo::diff {
namespace {

// Both filter lists compiled; absent when either is invalid, which switches the
// filter off for the whole review.
struct Filters {
  GlobSet include;
  GlobSet exclude;
  // Needed because an empty GlobSet matches nothing: without this flag an empty include list would
  // reject every path.
  bool has_include = false;
  bool included(std::string_view path) const {
    // Exclude wins: a path matching both lists is dropped.
    return (!has_include || include.matches(path)) && !exclude.matches(path);
  }
};

std::optional<Filters> compile_filters(const std::vector<std::string>& include,
                                       const std::vector<std::string>& exclude) {
  // Both lists are compiled before either is checked, so one call logs the bad patterns of both.
  auto inc = build_glob_set(include);
  auto exc = build_glob_set(exclude);
  if (!inc || !exc) return std::nullopt;
  return Filters{std::move(*inc), std::move(*exc), !include.empty()};
}

// The vendored test with its list compiled once.
class VendoredTest {
 public:
  explicit VendoredTest(const std::vector<std::string>& list)
      : use_list_(!list.empty()), set_(use_list_ ? build_glob_set(list) : std::nullopt) {}

  bool operator()(std::string_view path) const {
    // A list that failed to compile leaves `set_` absent and answers false; the built-in names are
    // not a fallback.
    if (use_list_) return set_ && set_->matches(path);
    static constexpr std::array<std::string_view, 6> kNames = {
        "vendor", "vendored", "external", "thirdparty", "third_party", "node_modules"};
    size_t pos = 0;
    while (true) {
      size_t slash = path.find('/', pos);
      // Whole components are compared, case-sensitively: "src/vendor/a.c" gives "src", then
      // "vendor" and matches, while "vendors/a.c" does not. The last component counts too, so a
      // file named "vendor" matches.
      std::string_view piece =
          path.substr(pos, slash == std::string_view::npos ? slash : slash - pos);
      if (std::find(kNames.begin(), kNames.end(), piece) != kNames.end()) return true;
      if (slash == std::string_view::npos) return false;
      pos = slash + 1;
    }
  }

 private:
  // Must stay declared before `set_`, whose initialiser reads it; members are initialised in
  // declaration order.
  bool use_list_;
  std::optional<GlobSet> set_;
};

}  // namespace

Selection select_sections(const std::vector<SectionSpan>& sections, const FilterOptions& options) {
  Selection sel{std::vector<bool>(sections.size(), true), {}};
  auto filters = compile_filters(options.include, options.exclude);
  if (!filters) return sel;
  for (size_t i = 0; i < sections.size(); ++i) {
    const auto& p = sections[i].path;
    if (!p.empty() && !filters->included(p)) {
      sel.keep[i] = false;
      // Grows with each cleared flag, so an empty list means nothing was dropped;
      // `filter_diff_by_globs` relies on that.
      sel.skipped.push_back(p);
    }
  }
  return sel;
}

FilteredDiff filter_diff_by_globs(std::string_view diff, const std::vector<std::string>& include,
                                  const std::vector<std::string>& exclude) {
  std::vector<SectionSpan> spans = split_spans(diff);
  Selection sel = select_sections(spans, {.include = include, .exclude = exclude});
  // Returns the input byte for byte, whereas joined text has its line ends normalised and binary
  // patch data left out.
  if (sel.skipped.empty()) return {std::string(diff), {}};
  return {join_sections(diff, spans, sel.keep), std::move(sel.skipped)};
}

bool is_included_path(std::string_view path, const std::vector<std::string>& include,
                      const std::vector<std::string>& exclude) {
  auto filters = compile_filters(include, exclude);
  return !filters || filters->included(path);
}

bool is_vendored_path(std::string_view path, const std::vector<std::string>& vendored) {
  return VendoredTest(vendored)(path);
}

std::vector<HygieneFinding> hygiene_findings(std::string_view diff,
                                             const std::vector<std::string>& vendored) {
  return hygiene_findings(split_spans(diff), {.vendored = vendored});
}

std::vector<HygieneFinding> hygiene_findings(const std::vector<SectionSpan>& sections,
                                             const FilterOptions& options) {
  static constexpr std::array<std::string_view, 14> kMediaExtensions = {
      ".png", ".jpg",  ".jpeg", ".gif",   ".ico", ".webp", ".avif",
      ".bmp", ".tiff", ".woff", ".woff2", ".ttf", ".otf",  ".eot"};
  VendoredTest is_vendored(options.vendored);
  std::vector<HygieneFinding> out;
  for (const auto& s : sections) {
    if (s.path.empty() || is_vendored(s.path) || !s.new_file) continue;
    if (s.binary) {
      std::string lower = text::ascii_lower(s.path);
      // Tests the end of the lowercased path, so "Logo.PNG" is media but "logo.png.zip" is not.
      bool media = std::any_of(kMediaExtensions.begin(), kMediaExtensions.end(),
                               [&](std::string_view ext) { return lower.ends_with(ext); });
      if (!media) {
        out.push_back({s.path,
                       fmt::format("A binary file {} was added in this change — binaries bloat "
                                   "the repo permanently and are invisible in a normal diff view. "
                                   "Fix: drop it from the commit (`.gitignore`, Git LFS, or a "
                                   "release asset) unless it is intentional.",
                                   markdown::code_span(s.path)),
                       "MEDIUM"});
      }
      // Skips the line count for binaries, media included, which keeps it to one finding per
      // section.
      continue;
    }
    // Counted by the shared walker as the section was found, so an added line
    // reading "++..." still counts.
    if (s.added > 999) {
      out.push_back({s.path,
                     fmt::format("{} adds {} lines in a single new file. If this is generated "
                                 "or vendored output it shouldn't be committed. Fix: confirm it's "
                                 "hand-written; otherwise `.gitignore` or exclude it.",
                                 markdown::code_span(s.path), s.added),
                     "LOW"});
    }
  }
  return out;
}

}  // namespace zentrivo::diff
