// The error a review ends with when its diff is empty after filtering and nothing
// deterministic is left to report. Thrown by both review pipelines; the command
// line recognises it by type (a quiet exit in some modes).
#pragma once

#include <string>

#include "core/error.hpp"

namespace zentrivo::review {

class NothingToReview : public Error {
 public:
  // `local`: true from the local review, false from the pull-request review.
  explicit NothingToReview(bool local)
      : Error(std::string(local ? "Diff" : "PR diff") +
              " is empty (all files excluded by globs, or no changes) — nothing to review."),
        local_(local) {}
  bool local() const noexcept { return local_; }
  // "NothingToReview { local: false }"
  std::string debug() const {
    return std::string("NothingToReview { local: ") + (local_ ? "true" : "false") + " }";
  }

 private:
  bool local_;
};

}  // namespace zentrivo::review
