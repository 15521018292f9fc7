#include "core/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/error.hpp"
#include "core/text.hpp"

namespace zentrivo::json {

namespace {
constexpr auto kReplace = nlohmann::json::error_handler_t::replace;

// The escape of a byte below 0x20 or of '"' or '\\', as the serializer writes it.
void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
}

bool needs_escape(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\';
}

size_t escaped_size(std::string_view s) {
  size_t n = s.size();
  for (unsigned char c : s) {
    if (!needs_escape(c)) continue;
    bool short_form =
        c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t';
    n += short_form ? 1 : 5;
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

size_t string_size(std::initializer_list<std::string_view> pieces) {
  size_t size = 2;
  for (std::string_view p : pieces) size += escaped_size(p);
  return size;
}

void append_string(std::string& out, std::initializer_list<std::string_view> pieces) {
  bool valid = true;
  for (std::string_view p : pieces) valid = valid && text::is_valid_utf8(p);
  if (!valid) {
    // Invalid bytes take the serializer's own replacement rules.
    std::string joined;
    for (std::string_view p : pieces) joined += p;
    out += compact(Ordered(std::move(joined)));
    return;
  }
  out.reserve(out.size() + string_size(pieces));
  out += '"';
  for (std::string_view p : pieces) {
    size_t run = 0;
    for (size_t i = 0; i < p.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(p[i]);
      if (!needs_escape(c)) continue;
      out.append(p.data() + run, i - run);
      append_escape(out, c);
      run = i + 1;
    }
    out.append(p.data() + run, p.size() - run);
  }
  out += '"';
}

Ordered parse_ordered(std::string_view text) {
  try {
    return Ordered::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    throw Error(e.what());
  }
}

}  // namespace zentrivo::json
