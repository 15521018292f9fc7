#include "core/json.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/byte_vectors.hpp"
#include "core/error.hpp"
#include "core/text.hpp"

namespace zentrivo::json {

namespace {
constexpr auto kReplace = nlohmann::json::error_handler_t::replace;

// The escape of a byte below 0x20 or of '"' or '\\', as the serializer writes
// it, into `out` (room for 6); returns its size. Inlined into the writer's loop:
// a diff has a line break every few dozen bytes.
[[gnu::always_inline]] inline size_t escape_into(char* out, unsigned char c) {
  // The short forms of the controls, by byte; 0 where \u00XX is written.
  static constexpr char kShort[0x20] = {0, 0, 0, 0, 0, 0, 0, 0, 'b', 't', 'n', 0, 'f', 'r', 0, 0,
                                        0, 0, 0, 0, 0, 0, 0, 0, 0,   0,   0,   0, 0,   0,   0, 0};
  char short_form = c < 0x20 ? kShort[c] : static_cast<char>(c);
  out[0] = '\\';
  if (short_form) {
    out[1] = short_form;
    return 2;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::memcpy(out + 1, "u00", 3);
  out[4] = kHex[c >> 4];
  out[5] = kHex[c & 0xF];
  return 6;
}

bool needs_escape(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\';
}

// Thirty-two bytes at a time as two 16-byte vectors; a mask has one bit per byte,
// the first byte in bit 0.
using bytes::bits;
using bytes::Bytes;
using bytes::count_bits;
using bytes::splat;

struct Block {
  Bytes lo, hi;
  explicit Block(const char* p) {
    std::memcpy(&lo, p, 16);
    std::memcpy(&hi, p + 16, 16);
  }
  void store(char* out) const {
    std::memcpy(out, &lo, 16);
    std::memcpy(out + 16, &hi, 16);
  }
  template <class Test>
  uint32_t mask(Test test) const {
    return bits(test(lo)) | bits(test(hi)) << 16;
  }
};

// Bytes at or over 0x80 (negative as signed).
Bytes non_ascii(Bytes v) {
  return v < splat(0);
}
// Below 0x20 or not ASCII.
Bytes control_or_non_ascii(Bytes v) {
  return v < splat(0x20);
}
Bytes quote_or_backslash(Bytes v) {
  return (v == splat('"')) | (v == splat('\\'));
}
// The bytes escape_into writes in six bytes instead of two: the controls
// other than \b \t \n \f \r (meaningful only on bytes below 0x20).
Bytes long_escape(Bytes v) {
  return (v < splat('\b')) | (v > splat('\r')) | (v == splat('\v'));
}
// What the writer escapes: below 0x20 as an unsigned byte, '"', '\\'.
Bytes escaped(Bytes v) {
  return ((v & splat(static_cast<signed char>(0xE0))) == splat(0)) | quote_or_backslash(v);
}

// The escaped size of `s` (quotes not counted), or nullopt when it is not valid
// UTF-8: one pass that checks and counts. Escapes are counted a block at a time
// up to the block's first byte over 0x7F, which is checked with the bytes of its
// sequence before the next block starts after them.
std::optional<size_t> escaped_size(std::string_view s) {
  size_t n = s.size();
  size_t pos = 0;
  while (pos + 32 <= s.size()) {
    Block b(s.data() + pos);
    uint32_t controls = b.mask(control_or_non_ascii);
    uint32_t quotes = b.mask(quote_or_backslash);
    if (!(controls | quotes)) {
      pos += 32;
      continue;
    }
    uint32_t high = b.mask(non_ascii);
    uint32_t before = high ? (1u << std::countr_zero(high)) - 1 : ~0u;
    controls &= before;
    quotes &= before;
    n += count_bits(controls | quotes);
    if (controls) n += 4 * count_bits(controls & b.mask(long_escape));
    if (!high) {
      pos += 32;
      continue;
    }
    pos += static_cast<size_t>(std::countr_zero(high));
    // Text that is not ASCII seldom has one such byte alone: stay byte-wise.
    while (pos < s.size() && static_cast<unsigned char>(s[pos]) >= 0x80) {
      size_t len = text::utf8_sequence_size(s, pos);
      if (!len) return std::nullopt;
      pos += len;
    }
  }
  while (pos < s.size()) {
    auto c = static_cast<unsigned char>(s[pos]);
    if (c >= 0x80) {
      size_t len = text::utf8_sequence_size(s, pos);
      if (!len) return std::nullopt;
      pos += len;
      continue;
    }
    if (needs_escape(c)) {
      bool short_form =
          c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t';
      n += short_form ? 1 : 5;
    }
    ++pos;
  }
  return n;
}
}  // namespace

std::string compact(const Ordered& v) {
  return v.dump(-1, ' ', false, kReplace);
}
std::string compact(const Sorted& v) {
  return v.dump(-1, ' ', false, kReplace);
}
std::string pretty(const Ordered& v) {
  return v.dump(2, ' ', false, kReplace);
}
std::string pretty(const Sorted& v) {
  return v.dump(2, ' ', false, kReplace);
}

Ordered f32(float v) {
  if (!std::isfinite(v)) return nullptr;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  *res.ptr = '\0';
  return std::strtod(buf, nullptr);
}

Sorted schema_ref(std::string_view name) {
  return {{"$ref", "#/$defs/" + std::string(name)}};
}

Sorted root_schema(std::string_view title, Sorted schema, Sorted defs) {
  schema["$schema"] = SCHEMA_DRAFT;
  schema["title"] = title;
  if (defs.is_object() && !defs.empty()) schema["$defs"] = std::move(defs);
  return schema;
}

void append_string(std::string& out, std::initializer_list<std::string_view> pieces) {
  StreamedText text;
  text.string(pieces);
  size_t at = out.size();
  out.resize(at + text.size());
  text.write(out.data() + at, text.size());
}

void StreamedText::raw(std::string_view text) {
  parts_.push_back({text, false});
  size_ += text.size();
}

void StreamedText::string(std::initializer_list<std::string_view> pieces) {
  size_t size = 2;
  for (std::string_view p : pieces) {
    auto n = escaped_size(p);
    if (!n) {
      // Invalid bytes take the serializer's own replacement rules.
      std::string joined;
      for (std::string_view q : pieces) joined += q;
      raw(owned_.emplace_back(compact(Ordered(std::move(joined)))));
      return;
    }
    size += *n;
  }
  parts_.push_back({"\"", false});
  for (std::string_view p : pieces) parts_.push_back({p, true});
  parts_.push_back({"\"", false});
  size_ += size;
}

size_t StreamedText::write(char* out, size_t room) {
  size_t n = 0;
  while (n < room) {
    if (pending_at_ < pending_size_) {
      size_t k = std::min<size_t>(room - n, pending_size_ - pending_at_);
      std::memcpy(out + n, pending_ + pending_at_, k);
      pending_at_ = static_cast<uint8_t>(pending_at_ + k);
      n += k;
      continue;
    }
    if (part_ == parts_.size()) break;
    const Part& p = parts_[part_];
    if (at_ == p.text.size()) {
      ++part_;
      at_ = 0;
      continue;
    }
    if (p.escaped) {
      n += write_escaped(p.text, out + n, room - n);
      continue;
    }
    size_t k = std::min(room - n, p.text.size() - at_);
    std::memcpy(out + n, p.text.data() + at_, k);
    n += k;
    at_ += k;
  }
  return n;
}

// Clean blocks are stored whole before their mask is looked at: the bytes past
// an escape are written over by what follows. An escape that does not fit
// waits in `pending_`.
size_t StreamedText::write_escaped(std::string_view text, char* out, size_t room) {
  const char* src = text.data();
  size_t i = at_, o = 0;
  while (i < text.size() && o < room) {
    if (i + 32 <= text.size() && o + 32 <= room) {
      Block b(src + i);
      b.store(out + o);
      uint32_t m = b.mask(escaped);
      if (!m) {
        i += 32;
        o += 32;
        continue;
      }
      auto k = static_cast<size_t>(std::countr_zero(m));
      i += k;
      o += k;
    } else if (!needs_escape(static_cast<unsigned char>(src[i]))) {
      out[o++] = src[i++];
      continue;
    }
    auto c = static_cast<unsigned char>(src[i++]);
    if (room - o >= sizeof pending_) {
      o += escape_into(out + o, c);
    } else {
      pending_size_ = static_cast<uint8_t>(escape_into(pending_, c));
      pending_at_ = 0;
      break;
    }
  }
  at_ = i;
  return o;
}

void StreamedText::rewind() {
  part_ = at_ = 0;
  pending_size_ = pending_at_ = 0;
}

std::string StreamedText::str() {
  rewind();
  std::string out(size_, '\0');
  write(out.data(), out.size());
  rewind();
  return out;
}

Ordered parse_ordered(std::string_view text) {
  try {
    return Ordered::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    throw Error(e.what());
  }
}

size_t too_deep_at(std::string_view text, size_t max_depth) {
  size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return i + 1;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return 0;
}

}  // namespace zentrivo::json
