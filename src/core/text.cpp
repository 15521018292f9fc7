#include "core/text.hpp"

#include <fmt/format.h>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/byte_vectors.hpp"

namespace zentrivo::text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Length of the all-ASCII run at `pos`, tested 64 bytes at a time, then eight:
// source text and diffs are nearly all ASCII, and only the bytes after the run need
// decoding.
size_t ascii_run(std::string_view s, size_t pos) {
  const size_t start = pos;
  while (pos + 64 <= s.size()) {
    const char* p = s.data() + pos;
    if (bytes::bits(bytes::load(p) | bytes::load(p + 16) | bytes::load(p + 32) |
                    bytes::load(p + 48)) != 0)
      break;
    pos += 64;
  }
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  while (pos + 8 <= s.size()) {
    uint64_t w;
    std::memcpy(&w, s.data() + pos, 8);
    if (w & kHigh) break;
    pos += 8;
  }
  while (pos < s.size() && static_cast<unsigned char>(s[pos]) < 0x80) ++pos;
  return pos - start;
}

// Length of the valid sequence at `pos`, or 0 with `bad` set to the length of the
// maximal invalid subpart (at least 1).
size_t valid_len(std::string_view s, size_t pos, size_t& bad) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(pos);
  bad = 1;
  if (c < 0x80) return 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (pos + k >= s.size()) {
      bad = k;
      return 0;
    }
    unsigned char d = b(pos + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (d < l || d > h) {
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

std::u16string to_u16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    char32_t cp = decode_at(s, pos);
    if (cp < 0x10000) {
      out.push_back(static_cast<char16_t>(cp));
    } else {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
  }
  return out;
}

std::string from_u16(const std::u16string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    append_utf8(out, cp);
  }
  return out;
}

template <class Fn>
std::string map_case(std::string_view s, Fn fn) {
  std::u16string src = to_u16(s);
  std::u16string dst(src.size() + 16, u'\0');
  UErrorCode err = U_ZERO_ERROR;
  int32_t n =
      fn(reinterpret_cast<UChar*>(dst.data()), static_cast<int32_t>(dst.size()),
         reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()), "", &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    dst.assign(static_cast<size_t>(n), u'\0');
    err = U_ZERO_ERROR;
    n = fn(reinterpret_cast<UChar*>(dst.data()), n, reinterpret_cast<const UChar*>(src.data()),
           static_cast<int32_t>(src.size()), "", &err);
  }
  if (U_FAILURE(err)) return std::string(s);
  dst.resize(static_cast<size_t>(n));
  return from_u16(dst);
}

}  // namespace

size_t utf8_sequence_size(std::string_view s, size_t pos) {
  size_t bad = 0;
  return valid_len(s, pos, bad);
}

std::string_view whole_characters(std::string_view s) {
  for (size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    const size_t pos = s.size() - back;
    const auto lead = static_cast<unsigned char>(s[pos]);
    if ((lead & 0xC0) == 0x80) continue;  // a continuation byte
    // A lead byte of a longer character whose bytes so far are right, and run out.
    size_t bad = 0;
    if (lead >= 0xC2 && lead <= 0xF4 && valid_len(s, pos, bad) == 0 && pos + bad == s.size())
      return s.substr(0, pos);
    break;
  }
  return s;
}

bool is_valid_utf8(std::string_view s) {
  size_t pos = 0, bad = 0;
  while (pos < s.size()) {
    pos += ascii_run(s, pos);
    if (pos == s.size()) break;
    size_t n = valid_len(s, pos, bad);
    if (!n) return false;
    pos += n;
  }
  return true;
}

bool Utf8Check::feed(std::string_view piece) {
  size_t bad = 0;
  if (!held_.empty()) {
    const size_t held = held_.size();
    held_.append(piece.substr(0, 4 - held));
    const size_t n = valid_len(held_, 0, bad);
    if (n == 0) return bad == held_.size() && held_.size() < 4;  // still short, or wrong
    piece.remove_prefix(n - held);
    held_.clear();
  }
  size_t pos = 0;
  while (pos < piece.size()) {
    pos += ascii_run(piece, pos);
    if (pos == piece.size()) break;
    const size_t n = valid_len(piece, pos, bad);
    if (n == 0) {
      // A sequence that the piece cuts short waits for the next one.
      if (pos + bad != piece.size()) return false;
      held_ = piece.substr(pos);
      return true;
    }
    pos += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0, bad = 0;
  while (pos < s.size()) {
    size_t run = ascii_run(s, pos);
    out.append(s.substr(pos, run));
    pos += run;
    if (pos == s.size()) break;
    size_t n = valid_len(s, pos, bad);
    if (n) {
      out.append(s.substr(pos, n));
      pos += n;
    } else {
      append_utf8(out, kReplacement);
      pos += bad;
    }
  }
  return out;
}

std::string quoted_for_log(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string one_line(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\n')
      out += "\\x0a";
    else if (c == '\r')
      out += "\\x0d";
    else
      out += c;
  }
  return out;
}

std::string byte_size(uint64_t n) {
  if (n != 0 && n % (uint64_t{1} << 30) == 0) return std::to_string(n >> 30) + " GiB";
  if (n != 0 && n % (uint64_t{1} << 20) == 0) return std::to_string(n >> 20) + " MiB";
  if (n != 0 && n % (uint64_t{1} << 10) == 0) return std::to_string(n >> 10) + " KiB";
  return std::to_string(n) + " bytes";
}

bool is_hex_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

bool is_commit_id(std::string_view s) {
  return (s.size() == 40 || s.size() == 64) && is_hex_digits(s);
}

std::string escape_controls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  static constexpr char kHex[] = "0123456789abcdef";
  auto escape_byte = [&](unsigned char c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  };
  for (size_t pos = 0; pos < s.size();) {
    const auto c = static_cast<unsigned char>(s[pos]);
    if (c < 0x80) {
      if (c == '\r' && pos + 1 < s.size() && s[pos + 1] == '\n') {
        // Ends a line (a model or a Windows tool writes CRLF): the line break is kept
        // as one "\n", as every other line is written.
      } else if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) {
        escape_byte(c);
      } else {
        out += static_cast<char>(c);
      }
      ++pos;
      continue;
    }
    size_t bad = 0;
    const size_t n = valid_len(s, pos, bad);
    if (n == 0) {
      // Invalid bytes pass through as they are, except those a terminal may take as C1.
      if (c <= 0x9F) {
        escape_byte(c);
      } else {
        out += static_cast<char>(c);
      }
      ++pos;
      continue;
    }
    const auto at = [&](size_t i) { return static_cast<unsigned char>(s[pos + i]); };
    if (n == 2 && c == 0xC2 && at(1) <= 0x9F) {
      out += "\\u00";
      out += kHex[at(1) >> 4];
      out += kHex[at(1) & 0xF];
    } else if (n == 3 && c == 0xE2 &&
               ((at(1) == 0x80 && at(2) >= 0xAA && at(2) <= 0xAE) ||
                (at(1) == 0x81 && at(2) >= 0xA6 && at(2) <= 0xA9))) {
      // U+202A to U+202E and U+2066 to U+2069, the bidirectional embeddings,
      // overrides and isolates: they make a terminal show the text around them in
      // another order than it is written.
      const unsigned low = ((at(1) & 0x3) << 6) | (at(2) & 0x3F);
      out += "\\u20";
      out += kHex[low >> 4];
      out += kHex[low & 0xF];
    } else {
      out.append(s.substr(pos, n));
    }
    pos += n;
  }
  return out;
}

char32_t decode_at(std::string_view s, size_t& pos) {
  size_t bad = 0;
  size_t n = valid_len(s, pos, bad);
  if (!n) {
    pos += 1;
    return kReplacement;
  }
  auto b = [&](size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i])); };
  char32_t cp;
  switch (n) {
    case 1:
      cp = b(pos);
      break;
    case 2:
      cp = ((b(pos) & 0x1F) << 6) | (b(pos + 1) & 0x3F);
      break;
    case 3:
      cp = ((b(pos) & 0x0F) << 12) | ((b(pos + 1) & 0x3F) << 6) | (b(pos + 2) & 0x3F);
      break;
    default:
      cp = ((b(pos) & 0x07) << 18) | ((b(pos + 1) & 0x3F) << 12) | ((b(pos + 2) & 0x3F) << 6) |
           (b(pos + 3) & 0x3F);
  }
  pos += n;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_whitespace(char32_t cp) {
  if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE);
}

bool is_alphabetic(char32_t cp) {
  if (cp < 0x80) return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  auto t = u_charType(static_cast<UChar32>(cp));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

std::string_view trim_start(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size()) {
    size_t next = pos;
    if (!is_whitespace(decode_at(s, next))) break;
    pos = next;
  }
  return s.substr(pos);
}

std::string_view trim_end(std::string_view s) {
  // Walk back from the end, one code point at a time, so the cost is the trailing
  // white space and not the whole text. A code point starts at the nearest byte
  // that is not a continuation byte; no valid sequence can span such a byte, so
  // the forward reading of the text reaches it too. Anything that does not decode
  // to exactly the bytes up to `end` reads forward as U+FFFD, which is not white
  // space, and ends the run.
  size_t end = s.size();
  while (end > 0) {
    unsigned char last = static_cast<unsigned char>(s[end - 1]);
    if (last < 0x80) {
      if (!is_whitespace(last)) break;
      --end;
      continue;
    }
    size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
      --start;
    size_t bad = 0;
    size_t n = valid_len(s.substr(0, end), start, bad);
    if (n == 0 || start + n != end) break;
    size_t pos = start;
    if (!is_whitespace(decode_at(s, pos))) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) {
  return trim_end(trim_start(s));
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

std::string to_upper(std::string_view s) {
  bool ascii = true;
  for (unsigned char c : s) ascii &= c < 0x80;
  if (ascii) {
    std::string out(s);
    for (char& c : out) c = ascii_upper(c);
    return out;
  }
  return map_case(s, u_strToUpper);
}

std::string to_lower(std::string_view s) {
  bool ascii = true;
  for (unsigned char c : s) ascii &= c < 0x80;
  if (ascii) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
  }
  return map_case(s, u_strToLower);
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
  return to_lower(a) == to_lower(b);
}

size_t char_count(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

size_t byte_offset_of_char(std::string_view s, size_t n) {
  // Every code point takes at least one byte, and ASCII runs are one byte each.
  if (n >= s.size()) return s.size();
  size_t pos = 0;
  while (n > 0 && pos < s.size()) {
    size_t run = ascii_run(s.substr(0, pos + n), pos);
    pos += run;
    n -= run;
    if (n == 0 || pos == s.size()) break;
    decode_at(s, pos);
    --n;
  }
  return pos;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.starts_with(prefix);
}
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.ends_with(suffix);
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

}  // namespace zentrivo::text
