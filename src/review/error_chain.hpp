// How the review engine quotes a failure inside a warning: the whole cause chain
// on one line. Used where a failed step is logged and the review goes on.
#pragma once

#include <exception>
#include <string>

#include "core/error.hpp"

namespace zentrivo::review {

inline std::string error_chain(const std::exception& e) {
  if (const auto* err = dynamic_cast<const Error*>(&e)) return err->full();
  return e.what();
}

}  // namespace zentrivo::review
