// Unified-diff reading: splitting a diff into per-file sections, the one hunk walker
// every diff walk in the program goes through, and the new-side line maps built on it.
// Called by diff preparation, anchoring, GitLab positions, structure and lockfile scans.
// Everything here is a pure function of the diff text: malformed input yields fewer
// or emptier results, never an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zentrivo::diff {

// One file's part of a unified diff. `path` is the new-side path without "b/"
// (empty, never absent, when none was found); `text` uses line feeds only and ends
// with one, except in the single-section fallback, which keeps the input verbatim.
struct DiffSection {
  std::string path;
  std::string text;
  bool operator==(const DiffSection&) const = default;
};

// The file sections in diff order; never empty. Results own their data.
std::vector<DiffSection> split_diff(std::string_view diff);

// A section as a byte range of the diff it came from, for callers that must not copy
// large diffs (preparation, benchmarks). The range covers the section's lines with
// their original line ends; `verbatim` marks the single-section fallback, whose text
// is the range unchanged. Valid only while the diff buffer lives.
//
// The walk that finds the sections also notes what later steps ask of each, so a
// large diff is read once: its characters, and what the hygiene check looks for.
// The data of a "GIT binary patch" (`git diff --binary`, `git format-patch`) is
// never shown: a section's text ends with that line, as git's "Binary files …
// differ" form shows nothing of the file either.
struct SectionSpan {
  std::string path;
  size_t begin = 0;
  size_t end = 0;
  bool verbatim = false;
  size_t shown_end = 0;   // the end of what the text shows: `end`, or the line after
                          // "GIT binary patch"
  size_t raw_chars = 0;   // characters of [begin, shown_end) as they stand
  size_t chars = 0;       // characters of the section's `text`
  uint64_t added = 0;     // added lines, the section walked on its own
  bool new_file = false;  // a line begins with "new file mode"
  bool binary = false;    // a line begins with "Binary files " or "GIT binary patch"
};
std::vector<SectionSpan> split_spans(std::string_view diff);
// The section's `text` (see DiffSection) built from its raw range.
std::string section_text(std::string_view diff, const SectionSpan& s);
void append_section_text(std::string& out, std::string_view diff, const SectionSpan& s);
// The texts of the sections `keep` marks (one flag per section), in diff order.
std::string join_sections(std::string_view diff, const std::vector<SectionSpan>& sections,
                          const std::vector<bool>& keep);
// Characters (code points; an invalid byte counts as one) of a large text, fast.
size_t count_chars(std::string_view s);
// Character count of `section_text` (the span's `chars`).
size_t section_char_count(std::string_view diff, const SectionSpan& s);

// Calls fn(line) for each line of `text`: split at line feeds, a carriage return
// directly before a line feed dropped with it, the text after the last line feed a
// line only when not empty.
template <class F>
void for_each_line(std::string_view text, F&& fn) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      fn(text.substr(pos));
      return;
    }
    size_t end = nl;
    if (end > pos && text[end - 1] == '\r') --end;
    fn(text.substr(pos, end - pos));
    pos = nl + 1;
  }
}

// Whether `text` has the form of a unified diff: some line is a file header
// ("diff --git ", "--- ", "+++ ") or a hunk header ("@@ ").
bool looks_like_diff(std::string_view text);

// Start number of a hunk header for marker '-' or '+': the ASCII digits right after
// the first marker; 0 when the marker is missing, there are no digits or it overflows.
uint64_t hunk_start(std::string_view line, char marker);

// The path git writes for unusual names in C quotes ("a/caf\303\251.txt") in its
// real bytes; text not starting with a quote comes back unchanged.
std::string unquote_path(std::string_view text);

// How the walker classified one line.
enum class LineKind {
  FileHeader,  // "+++ " outside a hunk: the current file changed
  HunkHeader,  // "@@": counters restarted
  Context,     // ' ' line of the current file
  Added,       // '+' line of the current file
  Removed,     // '-' line (or "--- " header)
  Other,       // anything else, and content lines while there is no current file
};

struct DiffLine {
  LineKind kind = LineKind::Other;
  std::string_view line;  // the whole line, without its line end
  uint64_t old_line = 0;  // old-side counter before this line
  uint64_t new_line = 0;  // new-side counter before this line (the number of a
                          // Context or Added line)
  // The line without its one-character marker (Context and Added lines).
  std::string_view content() const { return line.empty() ? line : line.substr(1); }
};

// The diff walk shared by every reader of line numbers. It honours each hunk's line
// counts from its "@@ -a,b +c,d @@" header, so inside a hunk a line is classified by
// its first character only: an added line whose text starts with "++ " is content,
// not a new file header, and an empty line is a context line whose space was lost
// (git's diff.suppressBlankEmpty, an editor trimming trailing blanks), as `git apply`
// and `patch` read it. A hunk whose header cannot be read, or lines past a hunk's
// counts, are walked line by line (a "+++ " line then starts a file). A line that
// cannot belong to a hunk (a "diff --git" header, say) ends a truncated hunk early.
class DiffWalker {
 public:
  DiffLine feed(std::string_view line) {
    // Nearly every line of a large diff is a hunk line, read by its first character:
    // kept inline for the walks over whole diffs.
    if (in_hunk_) {
      const char c = line.empty() ? ' ' : line.front();
      if (c == ' ' || c == '+' || c == '-') return hunk_line(line, c);
    }
    return other_line(line);
  }
  // The current file's new-side path; none before the first "+++ " line and after
  // "+++ /dev/null".
  const std::optional<std::string>& file() const { return file_; }
  bool in_hunk() const { return in_hunk_; }

 private:
  // A line within the counts; an empty one is a context line that lost its space.
  DiffLine hunk_line(std::string_view line, char c) {
    DiffLine d{LineKind::Other, line, old_, new_};
    const bool old_side = c != '+';
    const bool new_side = c != '-';
    left_old_ -= old_side && left_old_;
    left_new_ -= new_side && left_new_;
    if (file_) {
      d.kind = c == ' ' ? LineKind::Context : c == '+' ? LineKind::Added : LineKind::Removed;
      old_ += old_side;
      new_ += new_side;
    }
    in_hunk_ = left_old_ || left_new_;
    return d;
  }
  DiffLine other_line(std::string_view line);
  DiffLine header_line(std::string_view line);

  std::optional<std::string> file_;
  uint64_t old_ = 0;
  uint64_t new_ = 0;
  uint64_t left_old_ = 0;
  uint64_t left_new_ = 0;
  bool in_hunk_ = false;
};

// Walks every line of `diff`: fn(const DiffLine&, const std::optional<std::string>&
// file), the file being the current one after the line was read.
template <class F>
void walk_diff(std::string_view diff, F&& fn) {
  DiffWalker w;
  for_each_line(diff, [&](std::string_view line) {
    DiffLine d = w.feed(line);
    fn(d, w.file());
  });
}

// The path of a "+++ " header line's text (after the four characters): trimmed,
// unquoted, "b/" dropped; none for "/dev/null".
std::optional<std::string> plus_header_path(std::string_view rest);

struct LinePair {
  uint64_t old_line = 0;
  bool added = false;
  bool operator==(const LinePair&) const = default;
};

// New-side line maps keyed by path, built from a whole diff (all files). Inner
// containers are ordered so callers can look for the nearest line.
using LineSets = std::unordered_map<std::string, std::set<uint64_t>>;
using LineTexts = std::unordered_map<std::string, std::map<uint64_t, std::string>>;
using LinePairs = std::unordered_map<std::string, std::map<uint64_t, LinePair>>;

// Paths to build maps for; a null filter means every file.
using PathFilter = std::unordered_set<std::string>;

// Added and context lines: the lines an inline comment can sit on.
LineSets commentable_lines_by_file(std::string_view diff, const PathFilter* only = nullptr);
LineSets added_lines_by_file(std::string_view diff, const PathFilter* only = nullptr);
// Each added or context line's text without its marker.
LineTexts new_side_lines_by_file(std::string_view diff, const PathFilter* only = nullptr);
// Each added or context line's old-side counterpart.
LinePairs line_pairs_by_file(std::string_view diff);

}  // namespace zentrivo::diff
