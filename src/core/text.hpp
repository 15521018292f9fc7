// Unicode text helpers shared by every module. Budgets and caps count characters
// (code points), never bytes; white space and case follow Unicode (ICU), not ASCII.
// Inputs are UTF-8; text from outside is made valid with `lossy_utf8` at the boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zentrivo::text {

bool is_valid_utf8(std::string_view s);
// is_valid_utf8 over a text that arrives in pieces split anywhere, a character
// across two pieces included.
class Utf8Check {
 public:
  // False once the bytes fed so far cannot be valid UTF-8.
  bool feed(std::string_view piece);
  // Whether the text fed ended on a whole character.
  bool finish() const { return held_.empty(); }

 private:
  std::string held_;  // the start of a character that the next piece completes
};
// Invalid sequences become U+FFFD, one per maximal invalid subpart.
std::string lossy_utf8(std::string_view s);
// Bytes of the valid UTF-8 sequence starting at `pos` (< s.size()), 0 when the
// bytes there are not one.
size_t utf8_sequence_size(std::string_view s, size_t pos);

// `s` less a character that its end cuts in two, as a byte limit can; any other
// bytes, invalid ones included, stay for the caller's check.
std::string_view whole_characters(std::string_view s);

// Decodes the code point at `pos` and advances past it. Invalid bytes decode as
// U+FFFD and advance by one. `pos` must be < s.size().
char32_t decode_at(std::string_view s, size_t& pos);
void append_utf8(std::string& out, char32_t cp);

// `s` made safe to show on a terminal: every control character (U+0000 to U+001F,
// U+007F to U+009F) except line feed and tab is written as an escape, "\x1b" for
// one byte and "\u009b" for a two-byte C1 character, and so is a lone byte 0x80 to
// 0x9F (which a terminal not in UTF-8 mode reads as C1), and a bidirectional
// embedding, override or isolate (U+202A to U+202E, U+2066 to U+2069: "\u202e"),
// which would show the text around it reordered. A carriage return right
// before a line feed is dropped, so "\r\n" is a line break like "\n"; a lone one is
// escaped. Other text is unchanged.
std::string escape_controls(std::string_view s);

// `s` in double quotes with quotes, backslashes and control characters escaped, so
// a pattern from outside cannot forge log lines and its exact bytes can be read back.
std::string quoted_for_log(std::string_view s);

// `s` with its line feeds and carriage returns escaped ("\x0a", "\x0d") as the log
// escapes the other control characters, so a path from outside (a directory or file
// name holding a line feed) cannot start a log line of its own. A path without them
// is shown as written.
std::string one_line(std::string_view s);

// A size limit as people read it: "1 GiB", "32 MiB", "64 KiB", else "{n} bytes".
std::string byte_size(uint64_t n);

// At least one character, each 0-9, a-f or A-F.
bool is_hex_digits(std::string_view s);
// A whole git object id: 40 (SHA-1) or 64 (SHA-256) hexadecimal digits. What a code
// host reports as a commit is checked with this before it names anything: a value
// such as "../../user/keys" would otherwise re-aim a request that carries a token.
bool is_commit_id(std::string_view s);

// Unicode White_Space, Alphabetic, Numeric (Nd, Nl, No).
bool is_whitespace(char32_t cp);
bool is_alphabetic(char32_t cp);
bool is_numeric(char32_t cp);
inline bool is_alphanumeric(char32_t cp) {
  return is_alphabetic(cp) || is_numeric(cp);
}

std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// ASCII-only case folding, for names the world defines in ASCII (header names,
// extensions, device names, setting names); other bytes pass through unchanged.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);

// Full case mapping (ß -> SS, final sigma), locale-independent.
std::string to_upper(std::string_view s);
std::string to_lower(std::string_view s);
bool equals_ignore_case(std::string_view a, std::string_view b);

size_t char_count(std::string_view s);
// Byte offset of the `n`-th code point, or s.size() when s has n or fewer.
size_t byte_offset_of_char(std::string_view s, size_t n);
// The first `n` code points.
inline std::string_view take_chars(std::string_view s, size_t n) {
  return s.substr(0, byte_offset_of_char(s, n));
}
// How many characters of an outside reply (a host's refusal, a model's answer that
// cannot be read) an error quotes: enough to tell what came back, while a reply of
// megabytes still makes a message of a few lines.
inline constexpr size_t kQuoteChars = 300;

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);

// Calls `fn(line, end)` for each line of `s` in order, where a line ends at "\r\n",
// "\n" or a lone "\r", as CommonMark reads it; `end` is that ending, empty for the
// last line (which is empty when `s` ends with a line ending). Text placed into a
// comment is split by this one rule: a line the host would render apart must not
// pass for the continuation of the one before.
template <class F>
void for_each_line(std::string_view s, F&& fn) {
  size_t pos = 0;
  while (true) {
    const size_t brk = s.find_first_of("\r\n", pos);
    if (brk == std::string_view::npos) {
      fn(s.substr(pos), std::string_view());
      return;
    }
    const size_t len = s.compare(brk, 2, "\r\n") == 0 ? 2 : 1;
    fn(s.substr(pos, brk - pos), s.substr(brk, len));
    pos = brk + len;
  }
}

}  // namespace zentrivo::text
