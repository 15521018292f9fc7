/*
 * Checks the two wordings of the nothing-to-review error and its debug text, and that it can be
 * caught as the base Error or, once context has been added, still as its own type.
 */
#include "review/nothing_to_review.hpp"

#include <gtest/gtest.h>

namespace zentrivo::review {
namespace {

TEST(ReviewNothingToReview, Texts) {
  try {
    throw NothingToReview(false);
  } catch (const Error& e) {
    EXPECT_EQ(e.message(),
              "PR diff is empty (all files excluded by globs, or no changes) — nothing to review.");
    // The catch is by base reference, so this cast shows that the dynamic type survived; the
    // ASSERT ends the test before a null n is used.
    const auto* n = dynamic_cast<const NothingToReview*>(&e);
    ASSERT_NE(n, nullptr);
    EXPECT_FALSE(n->local());
    EXPECT_EQ(n->debug(), "NothingToReview { local: false }");
  }
  NothingToReview local(true);
  EXPECT_EQ(local.message(),
            "Diff is empty (all files excluded by globs, or no changes) — nothing to review.");
  EXPECT_EQ(local.debug(), "NothingToReview { local: true }");
  // Context added on the way up keeps the type.
  try {
    with_context("local review", [] { throw NothingToReview(true); });
  } catch (const NothingToReview& e) {
    EXPECT_TRUE(e.local());
    EXPECT_EQ(e.full(),
              "local review: Diff is empty (all files excluded by globs, or no changes) — nothing "
              "to review.");
  }
}

}  // namespace
}  // namespace zentrivo::review
