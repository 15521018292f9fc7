#include "core/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/error.hpp"

namespace zentrivo::json {

namespace {
constexpr auto kReplace = nlohmann::json::error_handler_t::replace;
}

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

Ordered parse_ordered(std::string_view text) {
  try {
    return Ordered::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    throw Error(e.what());
  }
}

}  // namespace zentrivo::json
