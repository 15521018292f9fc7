// Anchoring of review findings: places a finding where the code it quotes really
// is in the diff, tests whether a line can carry an inline comment, and moves a
// finding that drifted just off a diff line to a nearby line sharing an
// identifier. Called by review::finish_review; nothing here fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "diff/diff.hpp"

namespace zentrivo::review {

// One file's new-side lines (line number -> text without its diff marker) and
// its commentable line numbers, as the diff line maps give them.
using FileLines = diff::LineTexts::mapped_type;
using LineSet = diff::LineSets::mapped_type;

// First and last new-side line of a placed quote.
using LineRange = std::pair<uint64_t, uint64_t>;

// The words of `s` (split at Unicode white space) joined by single spaces.
std::string normalize_whitespace(std::string_view s);

// The new-side lines of one file indexed by their normalised text, so that
// placing many quotes in a large file costs one pass over it instead of one
// pass per quote. Copies what it needs; `lines` may go away afterwards.
class QuoteIndex {
 public:
  explicit QuoteIndex(const FileLines& lines);
  // The normalised text of `line`, or null when the file has no such line.
  const std::string* normalized(uint64_t line) const;
  // Ascending line numbers whose normalised text is `text`; null when none.
  const std::vector<uint64_t>* lines_with(std::string_view text) const;
  bool empty() const { return by_line_.empty(); }

 private:
  std::unordered_map<uint64_t, std::string> by_line_;
  // Keys view the strings of `by_line_` (node-based, so they stay put).
  std::unordered_map<std::string_view, std::vector<uint64_t>> by_text_;
};

// Where the consecutive `quote_lines` sit among the file's lines: the only
// match, or the only one covering the typed `line` when several match.
std::optional<LineRange> match_quote_lines(const std::vector<std::string>& quote_lines,
                                           const QuoteIndex& index, std::optional<uint64_t> line);
std::optional<LineRange> match_quote_lines(const std::vector<std::string>& quote_lines,
                                           const FileLines& file_lines,
                                           std::optional<uint64_t> line);

// `quote` split into lines with blank edge lines dropped, then matched; a quote
// pasted from the diff with a "+" on every line is retried without them.
std::optional<LineRange> resolve_quoted_code(std::string_view quote, const QuoteIndex& index,
                                             std::optional<uint64_t> line);
std::optional<LineRange> resolve_quoted_code(std::string_view quote, const FileLines& file_lines,
                                             std::optional<uint64_t> line);

// A host accepts an inline comment only on an added or context line, and a
// blank one carries no meaning. `commentable` / `line_text` may be null.
bool is_commentable_line(uint64_t line, const LineSet* commentable, const std::string* line_text);

// The nearest commentable line 1 to 3 lines from `line` that shares an
// identifier of at least 4 bytes with `body`.
std::optional<uint64_t> reanchor_by_identifier(uint64_t line, const LineSet& commentable,
                                               const FileLines& file_lines, std::string_view body);

// Runs of Unicode letters, digits and "_", without noise tokens, in order.
std::vector<std::string> identifier_tokens(std::string_view text);

// Shorter than 3 bytes, or a keyword too common to identify a line.
bool is_noise_token(std::string_view token);

}  // namespace zentrivo::review
