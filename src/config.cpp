/*
 * Refuses required settings that are empty; whitespace alone passes, and the error omits the
 * value.
 */
#include "config.hpp"

#include <fmt/format.h>

#include "core/error.hpp"

namespace zentrivo::config {

void require_env(std::string_view value, std::string_view name) {
  if (value.empty()) throw Error(fmt::format("Missing required env var: {}", name));
}

}  // namespace zentrivo::config
