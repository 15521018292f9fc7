// How a CommonMark host (GitHub, GitLab, Bitbucket) reads text placed into a comment:
// which lines open, hold and close fenced code, which bytes it shows as code or keeps
// as a link's address, and which fences GitLab's quick-action reader skips. Called by
// core/markdown, which rewrites model text for posting and must leave code alone.
//
// Every answer errs on one side: what is reported as code is code to the hosts, in
// every reading the text allows (CommonMark's versions, cmark's search for a closing
// backtick run, GFM's tables and bare links, reference links whose definitions may
// stand elsewhere in the comment). Where the reading depends on what this text cannot
// see, the bytes count as text, since text is what gets its mentions defused.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "core/markdown.hpp"

namespace zentrivo::markdown::scan {

// Where the text of a "- " list entry starts.
inline constexpr std::string_view kListIndent = "  ";

// The longest backtick run that cmark-gfm, the reader GitHub renders with, closes a
// code span with: a longer one is text to it.
inline constexpr size_t kLongestClosingRun = 80;

// A run of three or more backticks or tildes at `pos`, and what follows it.
struct FenceRun {
  char mark = 0;
  size_t length = 0;
  std::string_view info;
};
std::optional<FenceRun> fence_run(std::string_view line, size_t pos);

// The end of what may stand before a fence inside containers: indentation of any
// depth, block quote markers and list markers ("- ", "1. ", "2) ").
size_t container_prefix(std::string_view line);

// Whether `line` may be a table's delimiter row ("|---|:--:|"): only pipes, colons,
// hyphens and white space, with a hyphen and a pipe or colon. Also true of a few
// lines that are no such row; a backslash before their first mark leaves any of
// them showing as it did.
bool delimiter_row_like(std::string_view line);

// A fence open in `text` placed `where`.
struct OpenFence {
  size_t col = 0;  // where its run of marks starts
  char mark = 0;
  size_t length = 0;
  size_t container = 0;  // content column of the list item holding it; 0 at the top
  bool settled = true;   // opened where the list items around it are every host's
};

// A line that closes a fence `text` leaves open in some reading, or the closing line
// of one that moves to the fence's own column. A fence opened where the items are
// not settled (a host may not have them: an empty item under a paragraph's line may
// be a heading's underline) may stand in an item further out there, or at the top,
// or be no fence at all, its opening line indented as a paragraph's: a line leaving
// its item here ends it only where the item is, a closing line further in than the
// opening one may close it here only, and where it is no fence a line of it may open
// a block of its own. A closing line at the opening's column, after its last line
// that holds anything, closes it wherever it is one; where it is none, that line is
// a paragraph's too.
struct FenceCloser {
  enum class Kind {
    Append,  // at the end of the text, the fence left open there
    Insert,  // a line of its own at `at`, after the fence's last line holding anything,
             // before a line that leaves its item or may begin a block
    Indent,  // the closing line at `at` with its `indent` bytes of indentation moved
  };
  Kind kind = Kind::Append;
  size_t at = 0;
  size_t indent = 0;
  OpenFence fence;  // Indent: only its column
};
std::vector<FenceCloser> fence_closers(std::string_view text, Placement where);

// A byte range of the text, [begin, end).
struct Range {
  size_t begin = 0;
  size_t end = 0;
};

// One line of the text, split as text::for_each_line splits it. A line that
// begins with "<" is read as text: what may open HTML there is written as the
// character (Reading::tags), so the text holds no HTML.
struct Line {
  enum class Kind { Blank, Text, IndentedCode, FenceOpen, FenceBody, FenceClose };
  size_t begin = 0;
  size_t size = 0;    // without its line ending
  size_t ending = 0;  // the length of its line ending
  Kind kind = Kind::Blank;
  size_t fence = 0;           // index into Reading::fences, for the fence kinds
  bool in_code_span = false;  // a Text line that a code span begun above runs into
};

struct Fence {
  size_t col = 0;         // of its opening run
  bool code = false;      // read as code by the hosts
  bool verbatim = false;  // code that GitLab's quick-action reader skips as well
};

struct Reading {
  std::vector<Line> lines;
  std::vector<Fence> fences;
  // What the hosts show as code or keep as an address, in order, not overlapping.
  std::vector<Range> kept;
  // Each "<" that may open raw HTML (a tag or its end, a comment, a declaration,
  // CDATA, a processing instruction) where a host may read text, in order; where
  // a bare link would take the backslash escaping one into its address, the
  // backslash.
  std::vector<size_t> tags;
  // What a code span may cover in some reading, not in order: each span read over
  // its paragraph and within a table row's cells, and the whole of a paragraph, or
  // of a cell, that no reading is sure of.
  std::vector<Range> spanned;
};

// Reads `text` placed `where` in one forward sweep: linear in its size.
Reading read(std::string_view text, Placement where);

// Words that stand inside a line of the comment (model_words).
struct Words {
  std::vector<Range> kept;    // code spans, addresses, autolinks
  std::vector<size_t> loose;  // backticks, brackets and "<" read as plain text
};
Words read_words(std::string_view words);

// Every backtick, bracket and "<" of `words` (or each of `marks`) that no backslash
// escapes: what may open something where nothing of them can be trusted as code.
// One a backslash already escapes stays so (another backslash would escape that
// one instead), but for a "<", whose backslash is given: a bare link would take it
// into its address.
std::vector<size_t> every_opener(std::string_view words, std::string_view marks = "`[]<");

}  // namespace zentrivo::markdown::scan
