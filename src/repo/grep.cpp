#include "repo/grep.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>

#include "core/byte_vectors.hpp"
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

// The line feeds in [p, p + n), sixteen bytes at a time.
size_t count_newlines(const char* p, size_t n) {
  size_t count = 0, i = 0;
  for (; i + 16 <= n; i += 16)
    count += bytes::count_bits(bytes::bits(bytes::load(p + i) == bytes::splat('\n')));
  for (; i < n; ++i) count += p[i] == '\n';
  return count;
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

// Line `index` of a text, which starts at `begin`: `end` leaves out its "\n" and a
// "\r" before it, `next` is where the following line starts (the text's size after
// the last line).
struct Line {
  size_t index, begin, end, next;
};

Line line_at(std::string_view text, size_t index, size_t begin) {
  const void* nl = std::memchr(text.data() + begin, '\n', text.size() - begin);
  const size_t stop =
      nl ? static_cast<size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
  size_t end = stop;
  if (nl && end > begin && text[end - 1] == '\r') --end;
  return {index, begin, end, nl ? stop + 1 : text.size()};
}

// Where the line holding byte `at` starts, looking back no further than `floor`
// (itself a line's start).
size_t line_begin(std::string_view text, size_t floor, size_t at) {
  const size_t nl = text.substr(floor, at - floor).rfind('\n');
  return nl == std::string_view::npos ? floor : floor + nl + 1;
}

// "{path}{sep}{index + 1}{sep} {shown text}", the shown text trimmed and cut.
void append_hit(std::string& out, std::string_view path, size_t index, char sep,
                std::string_view line) {
  char number[24];
  const auto end = std::to_chars(number, number + sizeof number, index + 1).ptr;
  out += path;
  out += sep;
  out.append(number, end);
  out += sep;
  out += ' ';
  out += text::take_chars(text::trim(line), kShownChars);
}

// The pattern's text when it is nothing but plain characters and escaped
// punctuation (every line holding that text matches), else empty.
std::string plain_text(std::string_view p) {
  std::string out;
  for (size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\') {
      if (++i == p.size() || std::isalnum(static_cast<unsigned char>(p[i]))) return {};
      out += p[i];
    } else if (static_cast<unsigned char>(c) >= 0x80 ||
               std::string_view(".^$|?*+()[]{}").find(c) != std::string_view::npos) {
      return {};
    } else {
      out += c;
    }
  }
  return out;
}

fs::path canonical_root(const fs::path& root) {
  std::error_code ec;
  fs::path canon = platform::real_path(root, ec);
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

// What the work on one file hands over: its result lines, formatted into one text
// (line i ends at line_ends[i], a "\n" after each), and after each match (with its
// context group) how many of those lines it ends at, so the calling thread can stop
// at the match cap without formatting anything itself.
struct FileMatches : FileResult {
  std::string text;
  std::vector<uint32_t> line_ends;
  std::vector<size_t> ends;

  void add(std::string_view path, size_t index, char sep, std::string_view line) {
    append_hit(text, path, index, sep, line);
    line_ends.push_back(static_cast<uint32_t>(text.size()));
    text += '\n';
  }
  void add_separator() {
    text += "--";
    line_ends.push_back(static_cast<uint32_t>(text.size()));
    text += '\n';
  }
  // Hands the first `lines` lines to `emit`.
  void emit(size_t lines, const std::function<void(std::string_view)>& to) const {
    size_t begin = 0;
    for (size_t i = 0; i < lines; ++i) {
      to(std::string_view(text).substr(begin, line_ends[i] - begin));
      begin = line_ends[i] + 1;
    }
  }
};

// Files up to this size are read into the thread's buffer, reused file after file:
// fresh memory per file costs page faults that show beside the reading itself.
constexpr uint64_t kSmallFileBytes = 256 << 10;

// Buffers for the few larger files, shared by a search's threads and kept until it
// ends: in a thread's own buffer every thread would soon hold the largest file, and
// giving memory back mid-search costs each time a pause of every thread (the
// unmapping is announced to all the cores that run them). At most half the threads
// hold one at a time, each soon as large as the largest file it met: a tree of
// many large files keeps half the threads reading them, and the search's memory
// stays near a few of them. A holder never waits while it holds one.
class LargeBuffers {
 public:
  std::unique_ptr<platform::ReadBuffer> take() {
    std::unique_lock lock(mu_);
    freed_.wait(lock, [&] { return !free_.empty() || made_ < most_; });
    if (free_.empty()) {
      ++made_;
      return std::make_unique<platform::ReadBuffer>();
    }
    auto b = std::move(free_.back());
    free_.pop_back();
    return b;
  }
  void give(std::unique_ptr<platform::ReadBuffer> b) {
    {
      std::lock_guard lock(mu_);
      free_.push_back(std::move(b));
    }
    freed_.notify_one();
  }

 private:
  const size_t most_ = std::max<size_t>(search_threads() / 2, 1);
  std::mutex mu_;
  std::condition_variable freed_;
  size_t made_ = 0;
  std::vector<std::unique_ptr<platform::ReadBuffer>> free_;
};

// A file to search (at most GREP_MAX_FILE_BYTES), read.
class SearchedFile {
 public:
  SearchedFile(const TreeFile& f, LargeBuffers& large) : large_(large) {
    thread_local platform::ReadBuffer small;
    auto read = platform::read_regular_file(f.dir, f.name, small, kSmallFileBytes);
    buffer_ = &small;
    if (read.status == platform::FileRead::TooLarge) {
      own_ = large_.take();
      read = platform::read_regular_file(f.dir, f.name, *own_, GREP_MAX_FILE_BYTES);
      buffer_ = own_.get();
    }
    ok_ = read.status == platform::FileRead::Ok;
  }
  ~SearchedFile() {
    if (own_) large_.give(std::move(own_));
  }
  SearchedFile(const SearchedFile&) = delete;
  SearchedFile& operator=(const SearchedFile&) = delete;
  // False when the file cannot be read.
  bool ok() const { return ok_; }
  std::string_view text() const { return buffer_->view(); }

 private:
  LargeBuffers& large_;
  std::unique_ptr<platform::ReadBuffer> own_;
  const platform::ReadBuffer* buffer_ = nullptr;
  bool ok_ = false;
};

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

}  // namespace

LineMatcher::LineMatcher(std::string_view pattern) {
  line_re_ = std::make_unique<RE2>(pattern, pattern_options());
  if (!line_re_->ok()) throw Error(fmt::format("bad regex: {}", pattern), {line_re_->error()});
  literal_ = required_literal(pattern);
  literal_is_pattern_ = !literal_.empty() && plain_text(pattern) == literal_;
  if (whole_text_equivalent(pattern)) {
    RE2::Options o = pattern_options();
    o.set_never_nl(true);
    auto re = std::make_unique<RE2>("(?m)" + std::string(pattern), o);
    if (re->ok()) text_re_ = std::move(re);
  }
}

bool LineMatcher::matches_line(std::string_view line) const {
  return line_re_->Match(line, 0, line.size(), RE2::UNANCHORED, nullptr, 0);
}

std::vector<uint32_t> LineMatcher::matching_lines(std::string_view text) const {
  return indices(matching_spans(text));
}

std::vector<uint32_t> LineMatcher::matching_lines_one_by_one(std::string_view text) const {
  return indices(spans_one_by_one(text));
}

std::vector<uint32_t> LineMatcher::indices(const std::vector<LineSpan>& spans) {
  std::vector<uint32_t> out;
  out.reserve(spans.size());
  for (const LineSpan& s : spans) out.push_back(static_cast<uint32_t>(s.index));
  return out;
}

std::vector<LineSpan> LineMatcher::spans_one_by_one(std::string_view text) const {
  std::vector<LineSpan> out;
  for (size_t begin = 0, index = 0; begin < text.size(); ++index) {
    const Line l = line_at(text, index, begin);
    if (matches_line(text.substr(l.begin, l.end - l.begin))) out.push_back({index, l.begin, l.end});
    begin = l.next;
  }
  return out;
}

std::vector<LineSpan> LineMatcher::spans_with_literal(std::string_view text) const {
  std::vector<LineSpan> out;
  size_t pos = 0;    // start of the line the next look begins on
  size_t index = 0;  // that line's index
  while (pos < text.size()) {
    const size_t at = bytes::find(text, pos, literal_);
    if (at == std::string_view::npos) break;
    const size_t begin = line_begin(text, pos, at);
    index += count_newlines(text.data() + pos, begin - pos);
    const Line l = line_at(text, index, begin);
    if (literal_is_pattern_ || matches_line(text.substr(l.begin, l.end - l.begin)))
      out.push_back({index, l.begin, l.end});
    pos = l.next;
    ++index;
  }
  return out;
}

std::vector<LineSpan> LineMatcher::matching_spans(std::string_view text) const {
  if (!literal_.empty()) return spans_with_literal(text);
  // A "\r" before "\n" is not part of a line, but "$" would stop at it in the whole text.
  if (!text_re_ || std::memchr(text.data(), '\r', text.size())) return spans_one_by_one(text);
  std::vector<LineSpan> out;
  const size_t n = text.size();
  size_t pos = 0;  // start of the line the next search begins on
  size_t index = 0;
  while (pos < n) {
    re2::StringPiece m;
    if (!text_re_->Match(text, pos, n, RE2::UNANCHORED, &m, 1)) break;
    const size_t at = static_cast<size_t>(m.data() - text.data());
    // An empty match after a final line feed lies on no line.
    if (at == n && text[n - 1] == '\n') break;
    const size_t begin = line_begin(text, pos, at);
    index += count_newlines(text.data() + pos, begin - pos);
    const Line l = line_at(text, index, begin);
    out.push_back({index, l.begin, l.end});
    pos = l.next;
    ++index;
  }
  return out;
}

std::vector<std::string> grep_each(const fs::path& root, std::string_view pattern,
                                   uint64_t max_matches, uint64_t context_lines,
                                   const std::function<void(std::string_view)>& emit) {
  const LineMatcher checked(pattern);  // refuses a bad pattern before anything runs
  const uint64_t search = next_search_id();
  const fs::path canon = canonical_root(root);
  std::vector<std::string> notes;
  uint64_t count = 0;
  LargeBuffers large;  // outlives the search's threads
  TreeSearch s = noting_links(notes, canon);
  if (max_matches == 0) {
    search_links_only(canon, s);
    return notes;
  }
  s.work = [&](const TreeFile& f) -> std::unique_ptr<FileResult> {
    const SearchedFile file(f, large);
    if (!file.ok()) return nullptr;
    const std::string_view data = file.text();
    const std::vector<LineSpan> matched = thread_matcher(pattern, search).matching_spans(data);
    // Matching first is cheaper; a file that is not text yields nothing either way.
    if (matched.empty() || !valid_utf8(data)) return nullptr;
    auto fm = std::make_unique<FileMatches>();
    const std::string path = text::lossy_utf8(f.rel());
    const auto content = [&](const auto& l) { return data.substr(l.begin, l.end - l.begin); };
    if (context_lines == 0) {
      for (const LineSpan& m : matched) {
        fm->add(path, m.index, ':', content(m));
        fm->ends.push_back(fm->line_ends.size());
      }
      return fm;
    }
    std::optional<size_t> prev;  // the last line of this file's previous group
    for (size_t k = 0; k < matched.size(); ++k) {
      const LineSpan& m = matched[k];
      size_t first = m.index > context_lines ? m.index - context_lines : 0;
      const size_t last = context_lines >= SIZE_MAX - m.index ? SIZE_MAX : m.index + context_lines;
      if (prev && first > *prev + 1) {
        fm->add_separator();
      } else if (prev) {
        first = *prev + 1;  // overlapping or adjacent groups join
      }
      // The group's first line: back from the match, or on past lines already shown.
      Line l = line_at(data, m.index, m.begin);
      while (l.index > first) l = line_at(data, l.index - 1, line_begin(data, 0, l.begin - 1));
      bool shown_already = first > last;
      while (!shown_already && l.index < first) {
        shown_already = l.next >= data.size();
        if (!shown_already) l = line_at(data, l.index + 1, l.next);
      }
      if (!shown_already) {
        for (size_t j = k;;) {
          while (j < matched.size() && matched[j].index < l.index) ++j;
          const bool hit = j < matched.size() && matched[j].index == l.index;
          fm->add(path, l.index, hit ? ':' : '-', content(l));
          if (l.index == last || l.next >= data.size()) break;
          l = line_at(data, l.index + 1, l.next);
        }
        prev = l.index;
      }
      fm->ends.push_back(fm->line_ends.size());
    }
    return fm;
  };
  s.file = [&](const TreeFile&, FileResult* r) {
    const auto& fm = static_cast<const FileMatches&>(*r);
    const size_t take =
        static_cast<size_t>(std::min<uint64_t>(fm.ends.size(), max_matches - count));
    fm.emit(fm.ends[take - 1], emit);
    count += take;
    return count < max_matches;
  };
  search_tree(canon, s);
  // The calling thread matched files itself: its copy goes with the search.
  ThreadMatcher& mine = thread_matcher_state();
  mine.own.reset();
  mine.built_for = 0;
  return notes;
}

GrepHits grep(const fs::path& root, std::string_view pattern, uint64_t max_matches,
              uint64_t context_lines) {
  GrepHits hits;
  hits.symlinks = grep_each(root, pattern, max_matches, context_lines,
                            [&](std::string_view line) { hits.lines.emplace_back(line); });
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
  LargeBuffers large;  // outlives the search's threads
  TreeSearch s = noting_links(hits.symlinks, canon);
  if (still_open == 0) {
    search_links_only(canon, s);
    return hits;
  }
  s.work = [&](const TreeFile& f) -> std::unique_ptr<FileResult> {
    if (std::none_of(open.begin(), open.end(), [](const auto& o) { return o.load(); }))
      return nullptr;
    const SearchedFile file(f, large);
    if (!file.ok()) return nullptr;
    const std::string_view data = file.text();
    std::vector<std::vector<LineSpan>> matched(nq);
    bool any = false;
    for (size_t q = 0; q < nq; ++q) {
      if (!open[q].load(std::memory_order_relaxed)) continue;
      const std::string& req = queries[q].required;
      if (!req.empty() && bytes::find(data, 0, req) == std::string_view::npos) continue;
      matched[q] = matchers[q]->matching_spans(data);
      any |= !matched[q].empty();
    }
    if (!any || !valid_utf8(data)) return nullptr;
    const std::string shown_path = text::lossy_utf8(f.rel());
    auto r = std::make_unique<Result>();
    r->lines.resize(nq);
    for (size_t q = 0; q < nq; ++q) {
      for (const LineSpan& m : matched[q]) {
        std::string line;
        append_hit(line, shown_path, m.index, ':', data.substr(m.begin, m.end - m.begin));
        r->lines[q].push_back(std::move(line));
      }
    }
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
