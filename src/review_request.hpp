// What the two review pipelines share with their callers. For now: the error a
// review ends with when its diff is empty after filtering and nothing
// deterministic is left to report; the command line recognises it by type.
#pragma once

#include "core/error.hpp"

namespace zentrivo {

class NothingToReview : public Error {
 public:
  // `local`: true from the local review, false from the pull-request review.
  explicit NothingToReview(bool local)
      : Error(std::string(local ? "Diff" : "PR diff") +
              " is empty (all files excluded by globs, or no changes) — nothing to review."),
        local_(local) {}
  bool local() const noexcept { return local_; }

 private:
  bool local_;
};

}  // namespace zentrivo
