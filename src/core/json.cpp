#include "core/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/error.hpp"

namespace zentrivo::json {

namespace {
constexpr auto kReplace = nlohmann::json::error_handler_t::replace;
}

std::string compact(const Ordered& v) { return v.dump(-1, ' ', false, kReplace); }
std::string compact(const Sorted& v) { return v.dump(-1, ' ', false, kReplace); }
std::string pretty(const Ordered& v) { return v.dump(2, ' ', false, kReplace); }
std::string pretty(const Sorted& v) { return v.dump(2, ' ', false, kReplace); }

Ordered f32(float v) {
  if (!std::isfinite(v)) return nullptr;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  *res.ptr = '\0';
  return std::strtod(buf, nullptr);
}

Ordered parse_ordered(std::string_view text) {
  try {
    return Ordered::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    throw Error(e.what());
  }
}

}  // namespace zentrivo::json
