// Repository search: a regular expression over every searchable text file of a
// checkout, reported in the compact "path:N: text" line format (with optional context
// groups) that the model's grep tool shows and the blast radius parses back. Called by
// the repository tools and the blast radius; synchronous, sharing nothing between calls.
#pragma once

#include <re2/re2.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentrivo::repo {

struct GrepHits {
  // "path:N: text" match lines; with context also "path-N- text" lines and "--"
  // between the groups of one file; in walk order.
  std::vector<std::string> lines;
  // One note per symbolic link met: "path -> target", or "path -> target (does not
  // resolve inside the repository: not searched)".
  std::vector<std::string> symlinks;
};

// A file over this size is skipped.
inline constexpr uint64_t GREP_MAX_FILE_BYTES = 1'000'000;

// One matching line of a text: its 0-based index and where it lies, [begin, end)
// without its "\n" and a "\r" before it.
struct LineSpan {
  size_t index, begin, end;
};

// The lines of a text that a pattern matches, each line (split at "\n", a "\r" before
// it dropped) matched on its own. Most patterns are run once over the whole text with
// "^"/"$" at line ends and no match across a line feed, which finds the same lines
// far faster than a call per line; anchors of the whole text, "\C" and texts with
// "\r" take the per-line road. A pattern whose every match holds a run of plain
// characters is faster still: the text is searched for the run, and only the lines
// holding it are matched, each on its own (none at all when the run is the whole
// pattern).
class LineMatcher {
 public:
  // Throws zentrivo::Error "bad regex: {pattern}" over the engine's message.
  explicit LineMatcher(std::string_view pattern);
  bool matches_line(std::string_view line) const;
  // The matching lines of `text`, ascending.
  std::vector<LineSpan> matching_spans(std::string_view text) const;
  // Their 0-based indices.
  std::vector<uint32_t> matching_lines(std::string_view text) const;
  // Same, always line by line (the reference the fast roads must agree with).
  std::vector<uint32_t> matching_lines_one_by_one(std::string_view text) const;

 private:
  static std::vector<uint32_t> indices(const std::vector<LineSpan>& spans);
  std::vector<LineSpan> spans_one_by_one(std::string_view text) const;
  std::vector<LineSpan> spans_with_literal(std::string_view text) const;

  std::string literal_;  // in every match, or empty
  bool literal_is_pattern_ = false;
  std::unique_ptr<RE2> line_re_;
  std::unique_ptr<RE2> text_re_;  // null when the whole-text road could differ
};

// Searches the files under `root` that the repository walk keeps (repo/walk) for `pattern` (RE2
// syntax, case-sensitive, matched against each line; linear time whatever the pattern,
// and a pattern too large for its memory budget is refused like any bad pattern). At
// most `max_matches` matching lines are counted over the whole search; after that
// links are still reported. Files are read and matched a few at a time on worker
// threads ahead of the walk order; results are taken strictly in walk order. Files over
// GREP_MAX_FILE_BYTES and files that are not valid UTF-8 are skipped. A shown line is trimmed and
// cut to 200 characters; `context_lines` lines either side join matches into groups. Throws
// zentrivo::Error "bad regex: {pattern}" over the engine's message, or the OS error alone when the
// root cannot be canonicalised.
GrepHits grep(const std::filesystem::path& root, std::string_view pattern, uint64_t max_matches,
              uint64_t context_lines);

// The same search handing each line of GrepHits::lines to `emit` (on the calling
// thread, in order) as the walk reaches it, instead of holding them all: for a
// caller that writes the lines out. Returns GrepHits::symlinks.
std::vector<std::string> grep_each(const std::filesystem::path& root, std::string_view pattern,
                                   uint64_t max_matches, uint64_t context_lines,
                                   const std::function<void(std::string_view)>& emit);

// One of several searches run over a single walk of a tree by grep_many.
struct GrepQuery {
  std::string pattern;
  uint64_t max_matches = 0;
  // Bytes that every match of `pattern` contains (a literal name in it), or empty.
  // Files without them are not matched at all, which makes many searches cheap.
  std::string required;
};

struct GrepManyHits {
  // Per query, in order: exactly grep(root, pattern, max_matches, 0).lines, or none
  // when the pattern does not compile.
  std::vector<std::optional<std::vector<std::string>>> lines;
  std::vector<std::string> symlinks;
};

// Several searches without context over one walk and one read of each file. Throws
// only when the root cannot be canonicalised (the OS error alone).
GrepManyHits grep_many(const std::filesystem::path& root, const std::vector<GrepQuery>& queries);

}  // namespace zentrivo::repo
