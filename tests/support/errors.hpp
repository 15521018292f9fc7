// Test helper: the whole error chain ("outer: inner") an operation throws, or
// "<no error>" when it succeeds.
#pragma once

#include <functional>
#include <string>

#include "core/error.hpp"

namespace zentrivo::test {

inline std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.full();
  }
  return "<no error>";
}

}  // namespace zentrivo::test
