#include "review/prepare_diff.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <unordered_map>

#include "core/text.hpp"
#include "diff/diff.hpp"
#include "diff/glob.hpp"

namespace zentrivo::diff {
namespace {

using text::ascii_lower;

bool contains(std::string_view s, std::string_view needle) {
  return s.find(needle) != std::string_view::npos;
}

// Both filter lists compiled; absent when either is invalid, which switches the
// filter off for the whole review.
struct Filters {
  GlobSet include;
  GlobSet exclude;
  bool has_include = false;
  bool included(std::string_view path) const {
    return (!has_include || include.matches(path)) && !exclude.matches(path);
  }
};

std::optional<Filters> compile_filters(const std::vector<std::string>& include,
                                       const std::vector<std::string>& exclude) {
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
    if (use_list_) return set_ && set_->matches(path);
    static constexpr std::array<std::string_view, 6> kNames = {
        "vendor", "vendored", "external", "thirdparty", "third_party", "node_modules"};
    size_t pos = 0;
    while (true) {
      size_t slash = path.find('/', pos);
      std::string_view piece =
          path.substr(pos, slash == std::string_view::npos ? slash : slash - pos);
      if (std::find(kNames.begin(), kNames.end(), piece) != kNames.end()) return true;
      if (slash == std::string_view::npos) return false;
      pos = slash + 1;
    }
  }

 private:
  bool use_list_;
  std::optional<GlobSet> set_;
};

// Blank by Unicode white space; stops at the first other character, so a large diff
// costs nothing here.
bool is_blank(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size()) {
    if (!text::is_whitespace(text::decode_at(s, pos))) return false;
  }
  return true;
}

// Which sections the filters keep; `skipped` stays empty when either list is invalid.
struct Selection {
  std::vector<bool> keep;
  std::vector<std::string> skipped;  // diff order
};

Selection select_spans(const std::vector<SectionSpan>& spans,
                       const std::vector<std::string>& include,
                       const std::vector<std::string>& exclude) {
  Selection sel{std::vector<bool>(spans.size(), true), {}};
  auto filters = compile_filters(include, exclude);
  if (!filters) return sel;
  for (size_t i = 0; i < spans.size(); ++i) {
    const auto& p = spans[i].path;
    if (!p.empty() && !filters->included(p)) {
      sel.keep[i] = false;
      sel.skipped.push_back(p);
    }
  }
  return sel;
}

// The kept sections' texts, concatenated. Reserved up front: growing a string of
// many megabytes step by step costs more than building it.
std::string join_kept(std::string_view diff, const std::vector<SectionSpan>& spans,
                      const std::vector<bool>& keep) {
  size_t bytes = 0;
  for (size_t i = 0; i < spans.size(); ++i) {
    if (keep[i]) bytes += spans[i].end - spans[i].begin + 1;
  }
  std::string out;
  out.reserve(bytes);
  for (size_t i = 0; i < spans.size(); ++i) {
    if (keep[i]) append_section_text(out, diff, spans[i]);
  }
  return out;
}

// Searched rather than split into lines: most sections are long and match neither.
bool has_line_starting_with(std::string_view text, std::string_view prefix) {
  if (text.starts_with(prefix)) return true;
  for (size_t pos = text.find(prefix, 1); pos != std::string_view::npos;
       pos = text.find(prefix, pos + 1)) {
    if (text[pos - 1] == '\n') return true;
  }
  return false;
}

std::vector<HygieneFinding> hygiene_of_spans(std::string_view diff,
                                             const std::vector<SectionSpan>& spans,
                                             const std::vector<std::string>& vendored) {
  static constexpr std::array<std::string_view, 14> kMediaExtensions = {
      ".png", ".jpg",  ".jpeg", ".gif",   ".ico", ".webp", ".avif",
      ".bmp", ".tiff", ".woff", ".woff2", ".ttf", ".otf",  ".eot"};
  VendoredTest is_vendored(vendored);
  std::vector<HygieneFinding> out;
  for (const auto& s : spans) {
    if (s.path.empty() || is_vendored(s.path)) continue;
    std::string_view raw = diff.substr(s.begin, s.end - s.begin);
    if (!has_line_starting_with(raw, "new file mode")) continue;
    if (has_line_starting_with(raw, "Binary files ")) {
      std::string lower = ascii_lower(s.path);
      bool media = std::any_of(kMediaExtensions.begin(), kMediaExtensions.end(),
                               [&](std::string_view ext) { return lower.ends_with(ext); });
      if (!media) {
        out.push_back({s.path,
                       fmt::format("A binary file `{}` was added in this change — binaries bloat "
                                   "the repo permanently and are invisible in a normal diff view. "
                                   "Fix: drop it from the commit (`.gitignore`, Git LFS, or a "
                                   "release asset) unless it is intentional.",
                                   s.path),
                       "MEDIUM"});
      }
      continue;
    }
    // Counted with the shared walker so an added line reading "++..." still counts.
    uint64_t added = 0;
    walk_diff(raw, [&](const DiffLine& d, const auto&) { added += d.kind == LineKind::Added; });
    if (added > 999) {
      out.push_back({s.path,
                     fmt::format("`{}` adds {} lines in a single new file. If this is generated "
                                 "or vendored output it shouldn't be committed. Fix: confirm it's "
                                 "hand-written; otherwise `.gitignore` or exclude it.",
                                 s.path, added),
                     "LOW"});
    }
  }
  return out;
}

bool is_language_code(std::string_view s) {
  static constexpr std::array<std::string_view, 27> kCodes = {
      "en", "zh", "ja", "ko", "fr", "de", "es", "it", "pt", "ru", "vi", "th", "ar", "hi",
      "id", "nl", "pl", "tr", "uk", "cs", "sv", "da", "fi", "no", "ro", "hu", "el"};
  return std::find(kCodes.begin(), kCodes.end(), s) != kCodes.end();
}

}  // namespace

FilteredDiff filter_diff_by_globs(std::string_view diff, const std::vector<std::string>& include,
                                  const std::vector<std::string>& exclude) {
  std::vector<SectionSpan> spans = split_spans(diff);
  Selection sel = select_spans(spans, include, exclude);
  if (sel.skipped.empty()) return {std::string(diff), {}};
  return {join_kept(diff, spans, sel.keep), std::move(sel.skipped)};
}

bool is_included_path(std::string_view path, const std::vector<std::string>& include,
                      const std::vector<std::string>& exclude) {
  auto filters = compile_filters(include, exclude);
  return !filters || filters->included(path);
}

bool is_vendored_path(std::string_view path, const std::vector<std::string>& vendored) {
  return VendoredTest(vendored)(path);
}

int file_kind_rank(std::string_view path) {
  std::string p = ascii_lower(path);
  for (std::string_view t : {"test", "spec", "__tests__", ".snap", "fixtures"}) {
    if (contains(p, t)) return 1;
  }
  if (p.ends_with(".md") || p.ends_with(".txt") || p.starts_with("docs/") || contains(p, "/docs/"))
    return 0;
  if (p.ends_with(".lock") || (p.ends_with(".json") && !contains(p, "/"))) return 0;
  return 2;
}

std::string bundle_key(std::string_view path, size_t position) {
  if (path.empty()) return std::string(1, '\0') + std::to_string(position);
  size_t slash = path.rfind('/');
  std::string_view dir =
      slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
  std::string name = ascii_lower(slash == std::string_view::npos ? path : path.substr(slash + 1));
  size_t dot = name.rfind('.');
  std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  if (stem.size() >= 5) {
    for (std::string_view suf : {"-test", "-spec", "_test", "_spec", ".test", ".spec"}) {
      if (stem.ends_with(suf)) {
        stem.resize(stem.size() - 5);
        break;
      }
    }
  }
  if (stem.size() >= 5 && stem.starts_with("test_")) stem.erase(0, 5);
  size_t sep = stem.find_last_of("._");
  if (sep != std::string::npos && stem.size() - sep - 1 == 2 &&
      is_language_code(std::string_view(stem).substr(sep + 1))) {
    stem.resize(sep);
  }
  return std::string(dir) + "/" + stem;
}

namespace {

// Packing over already split sections (the diff's size was found over budget).
PackedDiff pack_spans(std::string_view diff, const std::vector<SectionSpan>& secs, uint64_t budget,
                      bool bundling) {
  PackedDiff out;
  const size_t n = secs.size();
  std::vector<uint64_t> chars(n);
  std::vector<int> rank(n);
  std::vector<bool> blank(n);
  for (size_t i = 0; i < n; ++i) {
    chars[i] = section_char_count(diff, secs[i]);
    rank[i] = file_kind_rank(secs[i].path);
    blank[i] = is_blank(diff.substr(secs[i].begin, secs[i].end - secs[i].begin));
  }

  // Groups in first-appearance order, members in diff order.
  std::vector<std::vector<size_t>> groups;
  if (bundling) {
    std::unordered_map<std::string, size_t> by_key;
    for (size_t i = 0; i < n; ++i) {
      auto [it, fresh] = by_key.try_emplace(bundle_key(secs[i].path, i), groups.size());
      if (fresh) groups.emplace_back();
      groups[it->second].push_back(i);
    }
  } else {
    for (size_t i = 0; i < n; ++i) groups.push_back({i});
  }
  std::vector<int> group_rank(groups.size(), 0);
  std::vector<uint64_t> group_chars(groups.size(), 0);
  for (size_t g = 0; g < groups.size(); ++g) {
    for (size_t m : groups[g]) {
      group_rank[g] = std::max(group_rank[g], rank[m]);
      group_chars[g] += chars[m];
    }
  }
  std::vector<size_t> order(groups.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (group_rank[a] != group_rank[b]) return group_rank[a] > group_rank[b];
    return group_chars[a] < group_chars[b];
  });

  std::vector<bool> keep(n, false);
  bool any_kept = false;
  uint64_t used = 0;
  for (size_t g : order) {
    const auto& members = groups[g];
    if (used + group_chars[g] <= budget) {
      for (size_t m : members) keep[m] = true;
      used += group_chars[g];
      for (size_t m : members) any_kept |= !blank[m];
      continue;
    }
    if (members.size() < 2) continue;
    std::vector<size_t> by_priority = members;
    std::stable_sort(by_priority.begin(), by_priority.end(), [&](size_t a, size_t b) {
      if (rank[a] != rank[b]) return rank[a] > rank[b];
      return chars[a] < chars[b];
    });
    for (size_t m : by_priority) {
      if (used + chars[m] <= budget) {
        keep[m] = true;
        used += chars[m];
        any_kept |= !blank[m];
      }
    }
  }
  // Even a diff none of whose files fits shows the model one file. A kept section
  // of white space only (blank lines before the first header) does not count, or a
  // diff starting with a blank line would pack to nothing.
  for (size_t g = 0; !any_kept && g < order.size(); ++g) {
    for (size_t m : groups[order[g]]) {
      if (!blank[m]) {
        keep[m] = any_kept = true;
        break;
      }
    }
  }

  size_t bytes = 0;
  for (size_t i = 0; i < n; ++i) bytes += keep[i] ? secs[i].end - secs[i].begin + 1 : 0;
  out.text.reserve(bytes);
  for (const auto& members : groups) {
    for (size_t m : members) {
      if (keep[m]) {
        append_section_text(out.text, diff, secs[m]);
      } else if (!secs[m].path.empty()) {
        out.omitted.push_back(secs[m].path);
      }
    }
  }
  return out;
}

}  // namespace

PackedDiff pack_diff(std::string_view diff, uint64_t budget, bool bundling) {
  if (count_chars(diff) <= budget) return {std::string(diff), {}};
  return pack_spans(diff, split_spans(diff), budget, bundling);
}

std::vector<HygieneFinding> hygiene_findings(std::string_view diff,
                                             const std::vector<std::string>& vendored) {
  return hygiene_of_spans(diff, split_spans(diff), vendored);
}

}  // namespace zentrivo::diff

namespace zentrivo::review {
namespace {

// A list of untrusted paths for a log line: bracketed, each quoted and escaped.
std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += diff::quoted_for_log(items[i]);
  }
  out += "]";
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

namespace {
// `owned`, when given, holds `raw_diff`'s bytes and may be moved from once the
// view is no longer read.
PreparedDiff prepare(const Config& config, std::string_view raw_diff, std::string* owned) {
  auto whole = [&] { return owned ? std::move(*owned) : std::string(raw_diff); };
  std::vector<diff::SectionSpan> spans = diff::split_spans(raw_diff);
  diff::Selection sel = diff::select_spans(spans, config.include_globs, config.exclude_globs);
  if (!sel.skipped.empty()) {
    spdlog::info("skipped {} file(s) by glob: {}", sel.skipped.size(), quoted_list(sel.skipped));
  }

  PreparedDiff out;
  for (auto& h : diff::hygiene_of_spans(raw_diff, spans, config.vendored_globs)) {
    llm::Finding f;
    f.severity = std::move(h.severity);
    f.file = std::move(h.path);
    f.body = std::move(h.body);
    f.confidence = 100;
    out.hygiene_findings.push_back(std::move(f));
  }

  const uint64_t budget = config.max_diff_chars;
  diff::PackedDiff packed;
  if (sel.skipped.empty()) {
    // Nothing filtered: the raw diff is the filtered text, already split.
    if (diff::is_blank(raw_diff)) {
      out.text = whole();
      return out;
    }
    packed = diff::count_chars(raw_diff) <= budget
                 ? diff::PackedDiff{whole(), {}}
                 : diff::pack_spans(raw_diff, spans, budget, config.file_bundling);
  } else {
    std::vector<diff::SectionSpan> kept;
    bool kept_header = false;
    uint64_t kept_chars = 0;
    for (size_t i = 0; i < spans.size(); ++i) {
      if (!sel.keep[i]) continue;
      kept_header |= raw_diff.substr(spans[i].begin).starts_with("diff --git ");
      kept_chars += diff::section_char_count(raw_diff, spans[i]);
      kept.push_back(spans[i]);
    }
    if (kept_header && kept_chars > budget) {
      // Splitting the filtered text again would find exactly these sections (git
      // headers bound them), so pack them in place instead of copying the diff.
      packed = diff::pack_spans(raw_diff, kept, budget, config.file_bundling);
    } else {
      std::string filtered = diff::join_kept(raw_diff, spans, sel.keep);
      if (diff::is_blank(filtered)) {
        out.text = std::move(filtered);
        return out;
      }
      packed = diff::pack_diff(filtered, budget, config.file_bundling);
    }
  }
  if (!packed.omitted.empty()) {
    spdlog::info("packed diff: omitted {} lower-priority file(s) to fit budget: {}",
                 packed.omitted.size(), quoted_list(packed.omitted));
  }
  out.text = std::move(packed.text);
  out.note = diff_omission_notes(sel.skipped, packed.omitted);
  out.truncated = !packed.omitted.empty();
  return out;
}

}  // namespace

PreparedDiff prepare_diff(const Config& config, std::string_view raw_diff) {
  return prepare(config, raw_diff, nullptr);
}

PreparedDiff prepare_owned_diff(const Config& config, std::string&& raw_diff) {
  return prepare(config, raw_diff, &raw_diff);
}

}  // namespace zentrivo::review
