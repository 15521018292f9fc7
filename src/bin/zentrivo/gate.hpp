// The `--fail-on` gate's error. A tripped gate is the one outcome that ends the
// process with status 3; the top level recognises it by type. Raised only by the
// gate check of a pull-request review, after the review was printed and posted.
#pragma once

#include <string>

#include "core/error.hpp"

namespace zentrivo::cli {

class GateTripped : public Error {
 public:
  explicit GateTripped(std::string message) : Error(std::move(message)) {}
};

}  // namespace zentrivo::cli
