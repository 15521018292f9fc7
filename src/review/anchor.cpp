/*
 * Finds the file lines a review finding belongs to, from the code it quotes or, failing that, from
 * the identifiers it mentions. Quotes and file lines are compared after white space is normalized;
 * QuoteIndex holds the normalized lines by number and by text, and match_quote_lines looks for the
 * quote as a run of consecutive numbers in it. resolve_quoted_code prepares a raw quote for that
 * search and retries without diff markers. reanchor_by_identifier works separately, moving a line
 * number to a close commentable line that shares a name with the finding. An ambiguous quote gives
 * no result rather than a guess.
 */
#include "review/anchor.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "core/text.hpp"

namespace zentrivo::review {
namespace {

// The range from tab to carriage return also covers line feed, vertical tab and form feed.
bool is_ascii_space(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Splits `s` at white space into byte ranges, ASCII fast and Unicode correct.
template <class F>
void for_each_word(std::string_view s, F&& on_word) {
  // npos in `word_start` means that no word is open.
  size_t pos = 0, word_start = std::string_view::npos;
  while (pos < s.size()) {
    // Decoding moves `pos` past the character, so its first byte is kept here; a word ends there,
    // not at `pos`.
    const size_t at = pos;
    const unsigned char c = static_cast<unsigned char>(s[pos]);
    bool space;
    if (c < 0x80) {
      space = is_ascii_space(c);
      ++pos;
    } else {
      space = text::is_whitespace(text::decode_at(s, pos));
    }
    if (space) {
      if (word_start != std::string_view::npos) on_word(s.substr(word_start, at - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = at;
    }
  }
  // A word that reaches the end of the text has no space after it to close it.
  if (word_start != std::string_view::npos) on_word(s.substr(word_start));
}

// Compared with exact case. Words under three bytes, such as "if", need no entry because
// is_noise_token rejects them by length. The array size has to follow the number of entries.
constexpr std::array<std::string_view, 35> kStopWords = {
    "const",     "let",  "var",    "function", "return",    "import", "export", "from",   "class",
    "interface", "type", "public", "private",  "protected", "static", "async",  "await",  "for",
    "while",     "new",  "void",   "null",     "true",      "false",  "this",   "self",   "def",
    "func",      "pub",  "use",    "mod",      "struct",    "enum",   "impl",   "package"};

// Lines of a quote: a final line feed adds no empty line, CRLF counts as one break.
std::vector<std::string> quote_lines_of(std::string_view quote) {
  // Inner empty lines are kept, since they count in the run: "a\r\n\r\nb\n" gives "a", "" and "b".
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < quote.size()) {
    size_t nl = quote.find('\n', start);
    std::string_view line =
        quote.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

bool is_blank(std::string_view s) {
  return text::trim(s).empty();
}

}  // namespace

// Makes indentation and spacing width irrelevant: "  if (x)\t{ " becomes "if (x) {". Spaces are
// never added where there were none, so "a+b" and "a + b" stay different. A blank line becomes the
// empty string.
std::string normalize_whitespace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for_each_word(s, [&](std::string_view w) {
    if (!out.empty()) out += ' ';
    out += w;
  });
  return out;
}

QuoteIndex::QuoteIndex(const FileLines& lines) {
  by_line_.reserve(lines.size());
  for (const auto& [number, line_text] : lines)
    by_line_.emplace(number, normalize_whitespace(line_text));
  by_text_.reserve(by_line_.size());
  for (const auto& [number, norm] : by_line_) by_text_[norm].push_back(number);
  // The numbers were collected in the map's iteration order; match_quote_lines needs them
  // ascending.
  for (auto& [_, numbers] : by_text_) std::sort(numbers.begin(), numbers.end());
}

// Null means the line is not in the index, while a blank line that is present gives a pointer to
// an empty string.
const std::string* QuoteIndex::normalized(uint64_t line) const {
  auto it = by_line_.find(line);
  return it == by_line_.end() ? nullptr : &it->second;
}

// `text` must already be normalized, or it will miss lines that differ merely in spacing.
const std::vector<uint64_t>* QuoteIndex::lines_with(std::string_view text) const {
  auto it = by_text_.find(text);
  return it == by_text_.end() ? nullptr : &it->second;
}

// Returns the one place where the quote lines match consecutive file lines. With several places,
// `line` decides, provided that it falls inside exactly one of them.
std::optional<LineRange> match_quote_lines(const std::vector<std::string>& quote_lines,
                                           const QuoteIndex& index, std::optional<uint64_t> line) {
  const size_t n = quote_lines.size();
  if (n == 0) return std::nullopt;
  std::vector<std::string> wanted;
  wanted.reserve(n);
  for (const auto& q : quote_lines) wanted.push_back(normalize_whitespace(q));

  // Drive the search from the quote line with the fewest occurrences, so a
  // quote made mostly of "}" lines still costs little in a large file.
  size_t pivot = 0;
  const std::vector<uint64_t>* pivot_lines = nullptr;
  for (size_t i = 0; i < n; ++i) {
    const auto* found = index.lines_with(wanted[i]);
    // A quote line found nowhere in the file rules out the whole quote.
    if (found == nullptr) return std::nullopt;
    if (pivot_lines == nullptr || found->size() < pivot_lines->size()) {
      pivot = i;
      pivot_lines = found;
    }
  }

  std::vector<uint64_t> starts;
  for (uint64_t at : *pivot_lines) {
    if (at < pivot) continue;
    const uint64_t h = at - pivot;
    // Skips starts whose last line number, h + n - 1, would not fit in 64 bits; the earlier test
    // does the same for starts below zero.
    if (n - 1 > std::numeric_limits<uint64_t>::max() - h) continue;
    bool all = true;
    for (size_t i = 0; i < n && all; ++i) {
      if (i == pivot) continue;
      const std::string* have = index.normalized(h + i);
      // A number absent from the index fails the match, so a quote cannot bridge a gap in the
      // known lines.
      all = have != nullptr && *have == wanted[i];
    }
    if (all) starts.push_back(h);
  }
  // `pivot_lines` is ascending, so `starts` is too.
  if (starts.size() == 1) return LineRange{starts[0], starts[0] + (n - 1)};
  if (starts.size() < 2 || !line) return std::nullopt;
  std::optional<LineRange> covering;
  for (uint64_t h : starts) {
    if (h <= *line && *line <= h + (n - 1)) {
      if (covering) return std::nullopt;
      covering = LineRange{h, h + (n - 1)};
    }
  }
  return covering;
}

// Builds a fresh index for each call; to look up several quotes in one file, build a QuoteIndex
// once and use the other overload.
std::optional<LineRange> match_quote_lines(const std::vector<std::string>& quote_lines,
                                           const FileLines& file_lines,
                                           std::optional<uint64_t> line) {
  return match_quote_lines(quote_lines, QuoteIndex(file_lines), line);
}

std::optional<LineRange> resolve_quoted_code(std::string_view quote, const QuoteIndex& index,
                                             std::optional<uint64_t> line) {
  std::vector<std::string> lines = quote_lines_of(quote);
  auto first = std::find_if(lines.begin(), lines.end(), [](const auto& l) { return !is_blank(l); });
  // Blank lines around the quote are dropped, while those inside stay and must meet blank lines in
  // the file. A wholly blank quote ends up empty and has no place.
  lines.erase(lines.begin(), first);
  while (!lines.empty() && is_blank(lines.back())) lines.pop_back();
  if (lines.empty()) return std::nullopt;

  // The quote is tried unchanged first, so code that really starts with "+" is found before a
  // marker is assumed.
  if (auto found = match_quote_lines(lines, index, line)) return found;
  // A quote copied from the diff keeps its "+" markers.
  const bool all_added =
      std::all_of(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with('+'); });
  if (!all_added) return std::nullopt;
  // Removes one character per line, so an added "++i;", quoted as "+++i;", keeps its own two plus
  // signs.
  for (auto& l : lines) l.erase(0, 1);
  return match_quote_lines(lines, index, line);
}

std::optional<LineRange> resolve_quoted_code(std::string_view quote, const FileLines& file_lines,
                                             std::optional<uint64_t> line) {
  return resolve_quoted_code(quote, QuoteIndex(file_lines), line);
}

// A null or empty set allows no line. A null `line_text` means the text is unknown, and then
// membership in the set is enough.
bool is_commentable_line(uint64_t line, const LineSet* commentable, const std::string* line_text) {
  if (commentable == nullptr || commentable->empty() || !commentable->contains(line)) return false;
  return line_text == nullptr || !is_blank(*line_text);
}

// Tries up to three lines on either side, but not `line` itself: for 20 the order is 19, 21, 18,
// 22, 17, 23.
std::optional<uint64_t> reanchor_by_identifier(uint64_t line, const LineSet& commentable,
                                               const FileLines& file_lines, std::string_view body) {
  const std::vector<std::string> body_tokens = identifier_tokens(body);
  if (body_tokens.empty()) return std::nullopt;
  // The set holds views into `body_tokens`, which therefore has to stay alive and unchanged.
  const std::unordered_set<std::string_view> wanted(body_tokens.begin(), body_tokens.end());

  auto shares_identifier = [&](uint64_t d) {
    if (!commentable.contains(d)) return false;
    auto it = file_lines.find(d);
    if (it == file_lines.end()) return false;
    for (const std::string& token : identifier_tokens(it->second)) {
      // Stricter than the noise filter: a three-letter name such as "row" passes is_noise_token
      // but is too weak to move a finding.
      if (token.size() >= 4 && wanted.contains(token)) return true;
    }
    return false;
  };
  // Nearest first; at equal distance the line above wins.
  for (uint64_t distance = 1; distance <= 3; ++distance) {
    if (line >= distance && shares_identifier(line - distance)) return line - distance;
    if (line <= std::numeric_limits<uint64_t>::max() - distance &&
        shares_identifier(line + distance)) {
      return line + distance;
    }
  }
  return std::nullopt;
}

// Takes runs of letters, digits and underscores, in order and with repeats, and drops noise:
// "userId = get_user(id)" gives "userId" and "get_user".
std::vector<std::string> identifier_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  size_t pos = 0, start = std::string_view::npos;
  auto flush = [&](size_t end) {
    if (start == std::string_view::npos) return;
    std::string_view token = text.substr(start, end - start);
    if (!is_noise_token(token)) tokens.emplace_back(token);
    start = std::string_view::npos;
  };
  while (pos < text.size()) {
    const size_t at = pos;
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    bool ident;
    if (c < 0x80) {
      ident =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      ++pos;
    } else {
      // Letters beyond ASCII count too, so a name like "größe" is not split.
      ident = text::is_alphanumeric(text::decode_at(text, pos));
    }
    if (!ident) {
      flush(at);
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  flush(text.size());
  return tokens;
}

// Length is in bytes, and the stop words match by exact case: "self" is noise, "Self" is not.
bool is_noise_token(std::string_view token) {
  return token.size() < 3 ||
         std::find(kStopWords.begin(), kStopWords.end(), token) != kStopWords.end();
}

}  // namespace zentrivo::review
