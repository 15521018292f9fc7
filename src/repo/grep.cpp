#include "repo/grep.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>

#include "core/error.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"
#include "repo/access.hpp"
#include "repo/scan.hpp"
#include "repo/walk.hpp"

namespace zentrivo::repo {

namespace fs = std::filesystem;

namespace {

// Patterns come from a model: RE2 runs in linear time, and this bounds the memory of
// one compiled pattern (RE2's own default), so a huge one is refused at compile time.
constexpr int64_t kPatternMemoryBudget = 8 << 20;
constexpr size_t kShownChars = 200;

RE2::Options pattern_options() {
  RE2::Options o;
  o.set_max_mem(kPatternMemoryBudget);
  o.set_log_errors(false);
  return o;
}

// Whether running the pattern over a whole text in multi-line mode, with nothing able
// to match a line feed, finds exactly the lines a per-line run finds. That fails only
// for anchors of the whole text (\A, \z), any-byte (\C, which can cross a line feed)
// and flag groups that switch multi-line mode off again. Deliberately coarse: a false
// "no" only costs speed.
bool whole_text_equivalent(std::string_view p) {
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '\\' && i + 1 < p.size()) {
      const char c = p[++i];
      if (c == 'A' || c == 'z' || c == 'C') return false;
    } else if (p.substr(i, 2) == "(?") {
      bool minus = false;
      for (size_t j = i + 2; j < p.size() && p[j] != ')' && p[j] != ':'; ++j) {
        minus |= p[j] == '-';
        if (minus && p[j] == 'm') return false;
      }
    }
  }
  return true;
}

// UTF-8 validity with a fast path over ASCII runs: most source files are all ASCII.
bool valid_utf8(std::string_view s) {
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    while (i + 8 <= n) {
      uint64_t chunk;
      std::memcpy(&chunk, s.data() + i, 8);
      if (chunk & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    // Validate one multi-byte sequence exactly; text::is_valid_utf8 is the reference.
    const size_t len = static_cast<unsigned char>(s[i]) >= 0xF0   ? 4
                       : static_cast<unsigned char>(s[i]) >= 0xE0 ? 3
                                                                  : 2;
    if (i + len > n || !text::is_valid_utf8(s.substr(i, len))) return false;
    i += len;
  }
  return true;
}

struct LineTable {
  std::vector<std::string_view> lines;  // without "\n" and a "\r" before it
  explicit LineTable(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
      const void* nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
      const size_t stop =
          nl ? static_cast<size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
      size_t end = stop;
      if (nl && end > pos && text[end - 1] == '\r') --end;
      lines.push_back(text.substr(pos, end - pos));
      pos = stop + 1;
    }
  }
};

std::string_view shown(std::string_view line) {
  return text::take_chars(text::trim(line), kShownChars);
}

fs::path canonical_root(const fs::path& root) {
  std::error_code ec;
  fs::path canon = fs::canonical(root, ec);
  if (ec) throw Error(ec.message());
  return canon;
}

std::string link_note(const WalkEntry& link, const std::string& shown_path,
                      const fs::path& canonical_root) {
  const std::string target = symlink_display(link.path);
  if (canonical_inside(link.path, canonical_root))
    return fmt::format("{} -> {}", shown_path, target);
  return fmt::format("{} -> {} (does not resolve inside the repository: not searched)", shown_path,
                     target);
}

// A file to search, as the walk found it: plain strings, because the walking thread
// hands out every file of the tree, and the shown path (checked UTF-8) is made by
// the worker only for a file with matches.
struct FileItem {
  fs::path::string_type path;  // native: wide on Windows
  std::string rel;             // relative to the root, "/" separators, raw bytes
};

// What a worker hands over for one file: its result lines, already formatted, and
// after each match (with its context group) how many of those lines it ends at, so
// the consumer can stop at the match cap without formatting anything itself.
struct FileMatches {
  std::vector<std::string> lines;
  std::vector<size_t> ends;
};

// The text of a searchable file (read, at most GREP_MAX_FILE_BYTES, valid UTF-8) and
// its matching lines; nothing when unreadable, not text or without a match.
std::vector<uint32_t> read_and_match(const fs::path& path, std::string& data,
                                     const std::function<std::vector<uint32_t>()>& match) {
  if (platform::read_regular_file(path, data, GREP_MAX_FILE_BYTES).status != platform::FileRead::Ok)
    return {};
  std::vector<uint32_t> matched = match();
  // Matching first is cheaper; a file that is not text yields nothing either way.
  if (matched.empty() || !valid_utf8(data)) return {};
  return matched;
}

// The thread's own copy of the search's matcher: an RE2 object shared by threads
// takes a lock on its state cache on every search and splits one cache budget
// between them. `search` tells one search from the next.
struct ThreadMatcher {
  uint64_t built_for = 0;
  std::unique_ptr<LineMatcher> own;
};

ThreadMatcher& thread_matcher_state() {
  thread_local ThreadMatcher state;
  return state;
}

const LineMatcher& thread_matcher(std::string_view pattern, uint64_t search) {
  ThreadMatcher& t = thread_matcher_state();
  if (t.built_for != search) {
    t.own.reset();
    t.own = std::make_unique<LineMatcher>(pattern);
    t.built_for = search;
  }
  return *t.own;
}

uint64_t next_search_id() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

std::string hit_line(const std::string& path, size_t l, char sep, std::string_view line) {
  std::string out;
  const std::string_view text = shown(line);
  const std::string number = std::to_string(l + 1);
  out.reserve(path.size() + number.size() + text.size() + 3);
  out += path;
  out += sep;
  out += number;
  out += sep;
  out += ' ';
  out += text;
  return out;
}

}  // namespace

LineMatcher::LineMatcher(std::string_view pattern) {
  line_re_ = std::make_unique<RE2>(pattern, pattern_options());
  if (!line_re_->ok()) throw Error(fmt::format("bad regex: {}", pattern), {line_re_->error()});
  if (whole_text_equivalent(pattern)) {
    RE2::Options o = pattern_options();
    o.set_never_nl(true);
    auto re = std::make_unique<RE2>("(?m)" + std::string(pattern), o);
    if (re->ok()) text_re_ = std::move(re);
  }
}

std::vector<uint32_t> LineMatcher::matching_lines_one_by_one(std::string_view text) const {
  std::vector<uint32_t> out;
  const LineTable table(text);
  for (size_t i = 0; i < table.lines.size(); ++i)
    if (matches_line(table.lines[i])) out.push_back(static_cast<uint32_t>(i));
  return out;
}

std::vector<uint32_t> LineMatcher::matching_lines(std::string_view text) const {
  // A "\r" before "\n" is not part of a line, but "$" would stop at it in the whole text.
  if (!text_re_ || std::memchr(text.data(), '\r', text.size()))
    return matching_lines_one_by_one(text);
  std::vector<uint32_t> out;
  const size_t n = text.size();
  size_t pos = 0;  // start of the line the next search begins on
  uint32_t line = 0;
  while (pos < n) {
    re2::StringPiece m;
    if (!text_re_->Match(text, pos, n, RE2::UNANCHORED, &m, 1)) break;
    const size_t at = static_cast<size_t>(m.data() - text.data());
    // An empty match after a final line feed lies on no line.
    if (at == n && text[n - 1] == '\n') break;
    line += static_cast<uint32_t>(std::count(text.data() + pos, text.data() + at, '\n'));
    out.push_back(line);
    const void* nl = std::memchr(text.data() + at, '\n', n - at);
    if (!nl) break;
    pos = static_cast<size_t>(static_cast<const char*>(nl) - text.data()) + 1;
    ++line;
  }
  return out;
}

GrepHits grep(const fs::path& root, std::string_view pattern, uint64_t max_matches,
              uint64_t context_lines) {
  const LineMatcher checked(pattern);  // refuses a bad pattern before anything runs
  const uint64_t search = next_search_id();
  const fs::path canon = canonical_root(root);
  GrepHits hits;
  uint64_t count = 0;
  OrderedScan<FileItem, FileMatches> scan(
      [&](const FileItem& item) {
        // One buffer per thread, reused file after file: fresh memory per file costs
        // page faults that show beside the reading itself.
        thread_local std::string data;
        const LineMatcher& matcher = thread_matcher(pattern, search);
        const std::vector<uint32_t> matched =
            read_and_match(fs::path(item.path), data, [&] { return matcher.matching_lines(data); });
        FileMatches fm;
        if (matched.empty()) return fm;
        const LineTable table(data);
        const std::string path = text::lossy_utf8(item.rel);
        if (context_lines == 0) {
          for (uint32_t l : matched) {
            fm.lines.push_back(hit_line(path, l, ':', table.lines[l]));
            fm.ends.push_back(fm.lines.size());
          }
          return fm;
        }
        const size_t last_line = table.lines.size() - 1;
        std::optional<size_t> prev;  // the last line of this file's previous group
        for (uint32_t m : matched) {
          size_t first = m > context_lines ? m - context_lines : 0;
          const size_t last = std::min<uint64_t>(m + context_lines, last_line);
          if (prev && first > *prev + 1) {
            fm.lines.push_back("--");
          } else if (prev) {
            first = *prev + 1;  // overlapping or adjacent groups join
          }
          for (size_t l = first; l <= last; ++l) {
            const bool hit = std::binary_search(matched.begin(), matched.end(), l);
            fm.lines.push_back(hit_line(path, l, hit ? ':' : '-', table.lines[l]));
          }
          prev = std::max(prev.value_or(0), last);
          fm.ends.push_back(fm.lines.size());
        }
        return fm;
      },
      [&](size_t, FileMatches& fm) {
        if (fm.ends.empty()) return true;
        const size_t take =
            static_cast<size_t>(std::min<uint64_t>(fm.ends.size(), max_matches - count));
        const size_t lines = fm.ends[take - 1];
        std::move(fm.lines.begin(), fm.lines.begin() + static_cast<ptrdiff_t>(lines),
                  std::back_inserter(hits.lines));
        count += take;
        return count < max_matches;
      });
  walk_search_tree(canon, [&](const WalkEntry& entry) {
    if (entry.kind == WalkEntry::Kind::Symlink) {
      hits.symlinks.push_back(link_note(entry, text::lossy_utf8(entry.rel), canon));
    } else if (max_matches > 0) {
      scan.push(FileItem{entry.path.native(), std::string(entry.rel)});
    }
  });
  scan.finish();
  // The calling thread matched the first files itself: its copy goes with the search.
  ThreadMatcher& mine = thread_matcher_state();
  mine.own.reset();
  mine.built_for = 0;
  return hits;
}

GrepManyHits grep_many(const fs::path& root, const std::vector<GrepQuery>& queries) {
  const size_t nq = queries.size();
  std::vector<std::unique_ptr<LineMatcher>> matchers(nq);
  GrepManyHits hits;
  hits.lines.resize(nq);
  for (size_t q = 0; q < nq; ++q) {
    try {
      matchers[q] = std::make_unique<LineMatcher>(queries[q].pattern);
      hits.lines[q].emplace();
    } catch (const Error&) {
      // reported as none
    }
  }
  const fs::path canon = canonical_root(root);
  std::vector<uint64_t> counts(nq, 0);
  // Queries still open; workers only read it, as a hint to skip finished ones.
  std::vector<std::atomic<bool>> open(nq);
  size_t still_open = 0;
  for (size_t q = 0; q < nq; ++q) {
    open[q] = matchers[q] && queries[q].max_matches > 0;
    still_open += open[q];
  }
  // Per query, the file's formatted match lines; empty when nothing matched.
  using Result = std::vector<std::vector<std::string>>;
  OrderedScan<FileItem, Result> scan(
      [&](const FileItem& item) {
        Result r;
        thread_local std::string data;  // reused, as in grep
        if (platform::read_regular_file(fs::path(item.path), data, GREP_MAX_FILE_BYTES).status !=
            platform::FileRead::Ok)
          return r;
        std::vector<std::vector<uint32_t>> matched(nq);
        bool any = false;
        for (size_t q = 0; q < nq; ++q) {
          if (!open[q].load(std::memory_order_relaxed)) continue;
          const std::string& req = queries[q].required;
          if (!req.empty() && data.find(req) == std::string::npos) continue;
          matched[q] = matchers[q]->matching_lines(data);
          any |= !matched[q].empty();
        }
        if (!any || !valid_utf8(data)) return r;
        const LineTable table(data);
        const std::string shown_path = text::lossy_utf8(item.rel);
        r.resize(nq);
        for (size_t q = 0; q < nq; ++q)
          for (uint32_t l : matched[q])
            r[q].push_back(hit_line(shown_path, l, ':', table.lines[l]));
        return r;
      },
      [&](size_t, Result& r) {
        if (r.empty()) return true;
        for (size_t q = 0; q < nq; ++q) {
          if (!open[q]) continue;
          for (std::string& line : r[q]) {
            hits.lines[q]->push_back(std::move(line));
            if (++counts[q] >= queries[q].max_matches) {
              open[q] = false;
              --still_open;
              break;
            }
          }
        }
        return still_open > 0;
      });
  walk_search_tree(canon, [&](const WalkEntry& entry) {
    if (entry.kind == WalkEntry::Kind::Symlink) {
      hits.symlinks.push_back(link_note(entry, text::lossy_utf8(entry.rel), canon));
    } else if (still_open > 0) {
      scan.push(FileItem{entry.path.native(), std::string(entry.rel)});
    }
  });
  scan.finish();
  return hits;
}

}  // namespace zentrivo::repo
