// Unicode text helpers shared by every module. Budgets and caps count characters
// (code points), never bytes; white space and case follow Unicode (ICU), not ASCII.
// Inputs are UTF-8; text from outside is made valid with `lossy_utf8` at the boundary.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zentrivo::text {

bool is_valid_utf8(std::string_view s);
// Invalid sequences become U+FFFD, one per maximal invalid subpart.
std::string lossy_utf8(std::string_view s);

// Decodes the code point at `pos` and advances past it. Invalid bytes decode as
// U+FFFD and advance by one. `pos` must be < s.size().
char32_t decode_at(std::string_view s, size_t& pos);
void append_utf8(std::string& out, char32_t cp);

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

// ASCII-only case rules, for names that outside formats define over ASCII
// (OSV ecosystems and severities, file names).
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);

}  // namespace zentrivo::text
