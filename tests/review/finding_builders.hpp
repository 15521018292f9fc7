// Small builders for findings in review tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "llm/contract.hpp"

namespace zentrivo::review::testing {

inline llm::Finding finding(std::string severity, std::string file, std::optional<uint64_t> line,
                            std::string body, std::optional<uint8_t> confidence = std::nullopt) {
  llm::Finding f;
  f.severity = std::move(severity);
  f.file = std::move(file);
  f.line = line;
  f.body = std::move(body);
  f.confidence = confidence;
  return f;
}

}  // namespace zentrivo::review::testing
