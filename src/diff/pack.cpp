#include "diff/pack.hpp"

#include <algorithm>
#include <array>
#include <numeric>
#include <unordered_map>

#include "core/text.hpp"

namespace zentrivo::diff {
namespace {

using text::ascii_lower;

bool contains(std::string_view s, std::string_view needle) {
  return s.find(needle) != std::string_view::npos;
}

// Stops at the first other character, so a large diff costs nothing here.
bool is_blank(std::string_view s) {
  return text::trim_start(s).empty();
}

bool is_language_code(std::string_view s) {
  static constexpr std::array<std::string_view, 27> kCodes = {
      "en", "zh", "ja", "ko", "fr", "de", "es", "it", "pt", "ru", "vi", "th", "ar", "hi",
      "id", "nl", "pl", "tr", "uk", "cs", "sv", "da", "fi", "no", "ro", "hu", "el"};
  return std::find(kCodes.begin(), kCodes.end(), s) != kCodes.end();
}

}  // namespace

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

// Packing over already split sections (the text's size was found over budget).
PackedDiff pack_spans(std::string_view diff, const std::vector<SectionSpan>& secs, uint64_t budget,
                      bool bundling) {
  PackedDiff out;
  const size_t n = secs.size();
  std::vector<uint64_t> chars(n);
  std::vector<int> rank(n);
  std::vector<bool> blank(n);
  for (size_t i = 0; i < n; ++i) {
    chars[i] = secs[i].chars;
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
  for (size_t i = 0; i < n; ++i) bytes += keep[i] ? secs[i].shown_end - secs[i].begin + 1 : 0;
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

// The whole diff as it stands, but for the data of binary patches; `owned` (when
// given, holding `diff`) is moved from when there is none, so it is never copied.
std::string shown_whole(std::string_view diff, const std::vector<SectionSpan>& sections,
                        std::string* owned) {
  bool cut = false;
  for (const auto& s : sections) cut |= s.shown_end != s.end;
  if (!cut) return owned ? std::move(*owned) : std::string(diff);
  std::string out;
  out.reserve(diff.size());
  for (const auto& s : sections) out.append(diff.substr(s.begin, s.shown_end - s.begin));
  return out;
}

uint64_t shown_chars(const std::vector<SectionSpan>& sections) {
  uint64_t n = 0;
  for (const auto& s : sections) n += s.raw_chars;
  return n;
}

}  // namespace

PackedDiff pack_diff(std::string_view diff, uint64_t budget, bool bundling) {
  const std::vector<SectionSpan> spans = split_spans(diff);
  if (shown_chars(spans) <= budget) return {shown_whole(diff, spans, nullptr), {}};
  return pack_spans(diff, spans, budget, bundling);
}

PackedDiff pack_sections(std::string_view diff, const std::vector<SectionSpan>& sections,
                         const std::vector<bool>& keep, const PackOptions& options,
                         std::string* owned) {
  const uint64_t budget = options.budget;
  if (std::find(keep.begin(), keep.end(), false) == keep.end()) {
    // Nothing filtered: the diff is the kept text, already split.
    if (is_blank(diff) || shown_chars(sections) <= budget)
      return {shown_whole(diff, sections, owned), {}};
    return pack_spans(diff, sections, budget, options.bundling);
  }
  std::vector<SectionSpan> kept;
  bool kept_header = false;
  uint64_t kept_chars = 0;
  for (size_t i = 0; i < sections.size(); ++i) {
    if (!keep[i]) continue;
    kept_header |= diff.substr(sections[i].begin).starts_with("diff --git ");
    kept_chars += sections[i].chars;
    kept.push_back(sections[i]);
  }
  if (kept_header && kept_chars > budget) {
    // Splitting the joined text again would find exactly these sections (git
    // headers bound them), so pack them in place instead of copying the diff.
    return pack_spans(diff, kept, budget, options.bundling);
  }
  // The joined text is the kept sections' texts, so its characters are theirs.
  std::string joined = join_sections(diff, sections, keep);
  if (is_blank(joined) || kept_chars <= budget) return {std::move(joined), {}};
  return pack_spans(joined, split_spans(joined), budget, options.bundling);
}

}  // namespace zentrivo::diff
