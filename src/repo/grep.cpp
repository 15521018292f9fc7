#include "repo/grep.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <system_error>

#include "core/error.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"
#include "repo/access.hpp"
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

// The longest run of plain characters that every match of the pattern contains,
// or empty. Deliberately coarse: only characters outside groups and classes count,
// one followed by a repetition does not, and a pattern with alternation, flags,
// quoting, non-ASCII bytes or escapes it does not know has none. A false empty only
// costs speed; a run that some match lacks would lose lines, so everything unsure
// ends the run or gives up.
std::string required_literal(std::string_view p) {
  std::string best, run;
  const auto end_run = [&] {
    if (run.size() > best.size()) best = run;
    run.clear();
  };
  int depth = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (static_cast<unsigned char>(c) >= 0x80 || c == '|') return {};
    if (c == '\\') {
      if (i + 1 >= p.size()) return {};
      const char e = p[++i];
      if (std::isalnum(static_cast<unsigned char>(e))) {
        // Classes, anchors and boundaries (\d \s \w \b ...) end a run; code points,
        // Unicode classes, octal and quoting are not read at all.
        if (std::string_view("pPxQ").find(e) != std::string_view::npos || std::isdigit(e))
          return {};
        end_run();
        continue;
      }
      if (depth == 0) run += e;  // escaped punctuation stands for itself
    } else if (c == '(') {
      if (p.substr(i, 2) == "(?" && p.substr(i, 3) != "(?:") return {};
      end_run();
      ++depth;
      continue;
    } else if (c == ')') {
      --depth;
      continue;
    } else if (c == '[') {
      end_run();
      // The class's end: a "]" first (after an optional "^") is a member.
      size_t j = i + 1;
      if (j < p.size() && p[j] == '^') ++j;
      if (j < p.size() && p[j] == ']') ++j;
      for (; j < p.size() && p[j] != ']'; ++j) {
        if (p[j] == '\\') {
          ++j;
        } else if (p.substr(j, 2) == "[:") {
          const size_t named = p.find(":]", j + 2);  // [:alpha:] inside the class
          if (named == std::string_view::npos) return {};
          j = named + 1;
        }
      }
      i = j;
      continue;
    } else if (std::string_view("*?+{").find(c) != std::string_view::npos) {
      // The character before is repeated, perhaps zero times: it leaves the run.
      if (!run.empty()) run.pop_back();
      end_run();
      if (c == '{') {
        while (i < p.size() && p[i] != '}') ++i;
      }
      continue;
    } else if (c == '.' || c == '^' || c == '$') {
      end_run();
      continue;
    } else if (depth == 0) {
      run += c;
    }
    if (depth > 0) end_run();
  }
  if (depth != 0) return {};
  end_run();
  return best;
}

// Where `needle` first occurs in `text` at or after `from`, or npos. glibc's memmem
// skips ahead by whole blocks; elsewhere the library's own search.
size_t find_bytes(std::string_view text, size_t from, std::string_view needle) {
#ifdef __GLIBC__
  const void* hit = ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  return hit ? static_cast<size_t>(static_cast<const char*>(hit) - text.data())
             : std::string_view::npos;
#else
  return text.find(needle, from);
#endif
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

// What the work on one file hands over: its result lines, already formatted, and
// after each match (with its context group) how many of those lines it ends at, so
// the calling thread can stop at the match cap without formatting anything itself.
struct FileMatches : FileResult {
  std::vector<std::string> lines;
  std::vector<size_t> ends;
};

// Reads a file to search (at most GREP_MAX_FILE_BYTES) into the thread's buffer,
// reused file after file: fresh memory per file costs page faults that show beside
// the reading itself. Null when the file cannot be read.
const platform::ReadBuffer* read_searched(const TreeFile& f) {
  thread_local platform::ReadBuffer buffer;
  if (platform::read_regular_file(f.dir, f.name, buffer, GREP_MAX_FILE_BYTES).status !=
      platform::FileRead::Ok)
    return nullptr;
  return &buffer;
}

// A search that notes each link it meets in `notes`.
TreeSearch noting_links(std::vector<std::string>& notes, const fs::path& canonical_root) {
  TreeSearch s;
  s.link = [&notes, &canonical_root](const WalkEntry& entry) {
    notes.push_back(link_note(entry, text::lossy_utf8(entry.rel), canonical_root));
  };
  return s;
}

// Walks for the links alone: no file is read.
void search_links_only(const fs::path& canonical_root, TreeSearch& s) {
  s.work = nullptr;
  s.file = [](const TreeFile&, FileResult*) { return false; };
  search_tree(canonical_root, s);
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
  literal_ = required_literal(pattern);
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

std::vector<uint32_t> LineMatcher::matching_lines_with_literal(std::string_view text) const {
  std::vector<uint32_t> out;
  const char* const data = text.data();
  const size_t n = text.size();
  size_t pos = 0;     // start of the line the next look begins on
  uint32_t line = 0;  // that line's index
  while (pos < n) {
    const size_t at = find_bytes(text, pos, literal_);
    if (at == std::string_view::npos) break;
    const size_t before = text.substr(pos, at - pos).rfind('\n');
    const size_t start = before == std::string_view::npos ? pos : pos + before + 1;  // its line
    line += static_cast<uint32_t>(std::count(data + pos, data + start, '\n'));
    const void* nl = std::memchr(data + at, '\n', n - at);
    const size_t stop = nl ? static_cast<size_t>(static_cast<const char*>(nl) - data) : n;
    size_t end = stop;
    if (nl && end > start && data[end - 1] == '\r') --end;
    if (matches_line(text.substr(start, end - start))) out.push_back(line);
    if (!nl) break;
    pos = stop + 1;
    ++line;
  }
  return out;
}

std::vector<uint32_t> LineMatcher::matching_lines(std::string_view text) const {
  if (!literal_.empty()) return matching_lines_with_literal(text);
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
  TreeSearch s = noting_links(hits.symlinks, canon);
  if (max_matches == 0) {
    search_links_only(canon, s);
    return hits;
  }
  s.work = [&](const TreeFile& f) -> std::unique_ptr<FileResult> {
    const platform::ReadBuffer* read = read_searched(f);
    if (!read) return nullptr;
    const std::string_view data = read->view();
    const std::vector<uint32_t> matched = thread_matcher(pattern, search).matching_lines(data);
    // Matching first is cheaper; a file that is not text yields nothing either way.
    if (matched.empty() || !valid_utf8(data)) return nullptr;
    auto fm = std::make_unique<FileMatches>();
    const LineTable table(data);
    const std::string path = text::lossy_utf8(f.rel());
    if (context_lines == 0) {
      for (uint32_t l : matched) {
        fm->lines.push_back(hit_line(path, l, ':', table.lines[l]));
        fm->ends.push_back(fm->lines.size());
      }
      return fm;
    }
    const size_t last_line = table.lines.size() - 1;
    std::optional<size_t> prev;  // the last line of this file's previous group
    for (uint32_t m : matched) {
      size_t first = m > context_lines ? m - context_lines : 0;
      const size_t last = std::min<uint64_t>(m + context_lines, last_line);
      if (prev && first > *prev + 1) {
        fm->lines.push_back("--");
      } else if (prev) {
        first = *prev + 1;  // overlapping or adjacent groups join
      }
      for (size_t l = first; l <= last; ++l) {
        const bool hit = std::binary_search(matched.begin(), matched.end(), l);
        fm->lines.push_back(hit_line(path, l, hit ? ':' : '-', table.lines[l]));
      }
      prev = std::max(prev.value_or(0), last);
      fm->ends.push_back(fm->lines.size());
    }
    return fm;
  };
  s.file = [&](const TreeFile&, FileResult* r) {
    auto& fm = static_cast<FileMatches&>(*r);
    const size_t take =
        static_cast<size_t>(std::min<uint64_t>(fm.ends.size(), max_matches - count));
    const size_t lines = fm.ends[take - 1];
    std::move(fm.lines.begin(), fm.lines.begin() + static_cast<ptrdiff_t>(lines),
              std::back_inserter(hits.lines));
    count += take;
    return count < max_matches;
  };
  search_tree(canon, s);
  // The calling thread matched files itself: its copy goes with the search.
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
  // Per query, the file's formatted match lines.
  struct Result : FileResult {
    std::vector<std::vector<std::string>> lines;
  };
  TreeSearch s = noting_links(hits.symlinks, canon);
  if (still_open == 0) {
    search_links_only(canon, s);
    return hits;
  }
  s.work = [&](const TreeFile& f) -> std::unique_ptr<FileResult> {
    if (std::none_of(open.begin(), open.end(), [](const auto& o) { return o.load(); }))
      return nullptr;
    const platform::ReadBuffer* read = read_searched(f);
    if (!read) return nullptr;
    const std::string_view data = read->view();
    std::vector<std::vector<uint32_t>> matched(nq);
    bool any = false;
    for (size_t q = 0; q < nq; ++q) {
      if (!open[q].load(std::memory_order_relaxed)) continue;
      const std::string& req = queries[q].required;
      if (!req.empty() && data.find(req) == std::string_view::npos) continue;
      matched[q] = matchers[q]->matching_lines(data);
      any |= !matched[q].empty();
    }
    if (!any || !valid_utf8(data)) return nullptr;
    const LineTable table(data);
    const std::string shown_path = text::lossy_utf8(f.rel());
    auto r = std::make_unique<Result>();
    r->lines.resize(nq);
    for (size_t q = 0; q < nq; ++q)
      for (uint32_t l : matched[q])
        r->lines[q].push_back(hit_line(shown_path, l, ':', table.lines[l]));
    return r;
  };
  s.file = [&](const TreeFile&, FileResult* result) {
    auto& r = static_cast<Result&>(*result);
    for (size_t q = 0; q < nq; ++q) {
      if (!open[q]) continue;
      for (std::string& line : r.lines[q]) {
        hits.lines[q]->push_back(std::move(line));
        if (++counts[q] >= queries[q].max_matches) {
          open[q] = false;
          --still_open;
          break;
        }
      }
    }
    return still_open > 0;
  };
  search_tree(canon, s);
  return hits;
}

}  // namespace zentrivo::repo
