#include "repo_grep.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/error.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"
#include "repo.hpp"
#include "repo_walk.hpp"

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

std::string shown(std::string_view line) {
  return std::string(text::take_chars(text::trim(line), kShownChars));
}

// The searchable files of a tree in walk order, and the notes of its links.
struct TreeFiles {
  fs::path root;  // canonical
  std::vector<fs::path> paths;
  std::vector<std::string> shown_paths;  // relative, "/" separators, displayable
  std::vector<std::string> symlinks;
};

TreeFiles collect_tree(const fs::path& root) {
  TreeFiles t;
  std::error_code ec;
  t.root = fs::canonical(root, ec);
  if (ec) throw Error(ec.message());
  walk_search_tree(t.root, [&](const WalkEntry& entry) {
    std::string shown_path = text::lossy_utf8(entry.rel);
    if (entry.kind == WalkEntry::Kind::File) {
      t.paths.push_back(entry.path);
      t.shown_paths.push_back(std::move(shown_path));
      return;
    }
    const std::string target = symlink_display(entry.path);
    if (canonical_inside(entry.path, t.root)) {
      t.symlinks.push_back(fmt::format("{} -> {}", shown_path, target));
    } else {
      t.symlinks.push_back(fmt::format(
          "{} -> {} (does not resolve inside the repository: not searched)", shown_path, target));
    }
  });
  return t;
}

// Runs `work(i)` for i in [0, n) on worker threads, a bounded window ahead, and hands
// each result to `consume(i, result)` on the calling thread strictly in order of i,
// until `consume` returns false. Reading files is mostly system-call time, which
// spreads over cores; the order of everything reported stays the walk's.
template <class R, class Work, class Consume>
void scan_in_order(size_t n, Work&& work, Consume&& consume) {
  constexpr size_t kInlineBelow = 64;  // small trees are not worth the threads
  constexpr size_t kWindow = 512;      // results held ahead of the consumer at most
  const size_t threads =
      n < kInlineBelow ? 0 : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
  if (threads == 0) {
    for (size_t i = 0; i < n; ++i) {
      R r = work(i);
      if (!consume(i, r)) return;
    }
    return;
  }
  std::vector<std::optional<R>> slots(n);
  std::mutex mu;
  std::condition_variable room, ready;
  size_t next = 0, consumed = 0;
  bool stop = false;
  auto worker = [&] {
    for (;;) {
      size_t i;
      {
        std::unique_lock lock(mu);
        room.wait(lock, [&] { return stop || next >= n || next < consumed + kWindow; });
        if (stop || next >= n) return;
        i = next++;
      }
      R r;
      try {
        r = work(i);
      } catch (...) {
        r = R{};  // an unreadable file contributes nothing
      }
      {
        std::lock_guard lock(mu);
        slots[i] = std::move(r);
      }
      ready.notify_one();
    }
  };
  std::vector<std::jthread> pool;
  // Declared after the pool, so it runs first when leaving, also by an exception:
  // workers waiting for room must be released before they are joined.
  struct Stopper {
    std::mutex& mu;
    std::condition_variable& room;
    bool& stop;
    ~Stopper() {
      {
        std::lock_guard lock(mu);
        stop = true;
      }
      room.notify_all();
    }
  } stopper{mu, room, stop};
  for (size_t t = 0; t < threads; ++t) pool.emplace_back(worker);
  for (size_t i = 0; i < n; ++i) {
    R r;
    {
      std::unique_lock lock(mu);
      ready.wait(lock, [&] { return slots[i].has_value(); });
      r = std::move(*slots[i]);
      slots[i].reset();
      consumed = i + 1;
    }
    room.notify_one();
    if (!consume(i, r)) return;
  }
}

// What a worker hands over for one file: its text and matching lines, kept only when
// something matched and the file is valid UTF-8.
struct FileMatches {
  std::string data;
  std::vector<uint32_t> matched;
};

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
  const LineMatcher matcher(pattern);
  TreeFiles tree = collect_tree(root);
  GrepHits hits;
  hits.symlinks = std::move(tree.symlinks);
  if (max_matches == 0) return hits;
  uint64_t count = 0;
  scan_in_order<FileMatches>(
      tree.paths.size(),
      [&](size_t i) {
        FileMatches fm;
        if (platform::read_regular_file(tree.paths[i], fm.data, GREP_MAX_FILE_BYTES).status ==
            platform::FileRead::Ok)
          fm.matched = matcher.matching_lines(fm.data);
        // Matching first is cheaper; a file that is not text yields nothing either way.
        if (fm.matched.empty() || !valid_utf8(fm.data)) return FileMatches{};
        return fm;
      },
      [&](size_t i, FileMatches& fm) {
        if (fm.matched.empty()) return true;
        const std::string& path = tree.shown_paths[i];
        const LineTable table(fm.data);
        const auto emit = [&](size_t l, char sep) {
          hits.lines.push_back(
              fmt::format("{}{}{}{} {}", path, sep, l + 1, sep, shown(table.lines[l])));
        };
        if (context_lines == 0) {
          for (uint32_t l : fm.matched) {
            emit(l, ':');
            if (++count >= max_matches) return false;
          }
          return true;
        }
        const size_t last_line = table.lines.size() - 1;
        std::optional<size_t> prev;  // the last line of this file's previous group
        for (uint32_t m : fm.matched) {
          size_t first = m > context_lines ? m - context_lines : 0;
          const size_t last = std::min<uint64_t>(m + context_lines, last_line);
          if (prev && first > *prev + 1) {
            hits.lines.push_back("--");
          } else if (prev) {
            first = *prev + 1;  // overlapping or adjacent groups join
          }
          for (size_t l = first; l <= last; ++l)
            emit(l, std::binary_search(fm.matched.begin(), fm.matched.end(), l) ? ':' : '-');
          prev = std::max(prev.value_or(0), last);
          if (++count >= max_matches) return false;
        }
        return true;
      });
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
  TreeFiles tree = collect_tree(root);
  hits.symlinks = std::move(tree.symlinks);
  std::vector<uint64_t> counts(nq, 0);
  // Queries still open; workers only read it as a hint to skip finished ones.
  std::vector<std::atomic<bool>> open(nq);
  size_t still_open = 0;
  for (size_t q = 0; q < nq; ++q) {
    open[q] = matchers[q] && queries[q].max_matches > 0;
    still_open += open[q];
  }
  if (still_open == 0) return hits;
  struct Result {
    std::string data;
    std::vector<std::vector<uint32_t>> matched;  // per query; empty when nothing matched
  };
  scan_in_order<Result>(
      tree.paths.size(),
      [&](size_t i) {
        Result r;
        if (platform::read_regular_file(tree.paths[i], r.data, GREP_MAX_FILE_BYTES).status !=
            platform::FileRead::Ok)
          return Result{};
        bool any = false;
        r.matched.resize(nq);
        for (size_t q = 0; q < nq; ++q) {
          if (!open[q].load(std::memory_order_relaxed)) continue;
          const std::string& req = queries[q].required;
          if (!req.empty() && r.data.find(req) == std::string::npos) continue;
          r.matched[q] = matchers[q]->matching_lines(r.data);
          any |= !r.matched[q].empty();
        }
        if (!any || !valid_utf8(r.data)) return Result{};
        return r;
      },
      [&](size_t i, Result& r) {
        if (r.matched.empty()) return true;
        const LineTable table(r.data);
        for (size_t q = 0; q < nq; ++q) {
          if (!open[q]) continue;
          for (uint32_t l : r.matched[q]) {
            hits.lines[q]->push_back(
                fmt::format("{}:{}: {}", tree.shown_paths[i], l + 1, shown(table.lines[l])));
            if (++counts[q] >= queries[q].max_matches) {
              open[q] = false;
              --still_open;
              break;
            }
          }
        }
        return still_open > 0;
      });
  return hits;
}

}  // namespace zentrivo::repo
