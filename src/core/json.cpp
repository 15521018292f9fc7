#include "core/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/error.hpp"
#include "core/text.hpp"

namespace zentrivo::json {

namespace {
constexpr auto kReplace = nlohmann::json::error_handler_t::replace;

// The escape of a byte below 0x20 or of '"' or '\\', as the serializer writes
// it, into `out` (room for 6); returns its size.
size_t escape_into(char* out, unsigned char c) {
  char short_form = 0;
  switch (c) {
    case '"':
      short_form = '"';
      break;
    case '\\':
      short_form = '\\';
      break;
    case '\b':
      short_form = 'b';
      break;
    case '\f':
      short_form = 'f';
      break;
    case '\n':
      short_form = 'n';
      break;
    case '\r':
      short_form = 'r';
      break;
    case '\t':
      short_form = 't';
      break;
    default:
      break;
  }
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

// Eight bytes at a time: whether any is below 0x20, '"' or '\\' (some bytes at
// or over 0x80 may answer yes too; callers then look byte by byte).
constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHigh = 0x8080808080808080ULL;
bool has_zero_byte(uint64_t w) {
  return ((w - kOnes) & ~w & kHigh) != 0;
}
bool may_need_escape(uint64_t w) {
  return ((w - kOnes * 0x20) & ~w & kHigh) != 0 || has_zero_byte(w ^ (kOnes * '"')) ||
         has_zero_byte(w ^ (kOnes * '\\'));
}
uint64_t load8(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// The escaped size of `s` (quotes not counted), or nullopt when it is not valid
// UTF-8: one pass that checks and counts, skipping plain ASCII words whole.
std::optional<size_t> escaped_size(std::string_view s) {
  size_t n = s.size();
  size_t pos = 0;
  while (pos < s.size()) {
    if (pos + 8 <= s.size()) {
      uint64_t w = load8(s.data() + pos);
      if (!(w & kHigh) && !may_need_escape(w)) {
        pos += 8;
        continue;
      }
    }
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

// The first byte of s[pos, end) that needs an escape, or `end`.
size_t next_escape(std::string_view s, size_t pos, size_t end) {
  while (pos < end) {
    if (pos + 8 <= end && !may_need_escape(load8(s.data() + pos))) {
      pos += 8;
      continue;
    }
    if (needs_escape(static_cast<unsigned char>(s[pos]))) return pos;
    ++pos;
  }
  return end;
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
    size_t end = at_ + std::min(room - n, p.text.size() - at_);
    size_t stop = p.escaped ? next_escape(p.text, at_, end) : end;
    std::memcpy(out + n, p.text.data() + at_, stop - at_);
    n += stop - at_;
    at_ = stop;
    if (stop < end) {
      pending_size_ =
          static_cast<uint8_t>(escape_into(pending_, static_cast<unsigned char>(p.text[at_])));
      pending_at_ = 0;
      ++at_;
    }
  }
  return n;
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

}  // namespace zentrivo::json
