/*
 * Checks how with_context stacks messages on an exception passing through it, outermost first, and
 * how render_chain lays such a chain out.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zentrivo {
namespace {

// A derived type, so that catching Special below proves the context was added without replacing
// the exception by a plain Error.
struct Special : Error {
  using Error::Error;
};

TEST(Error, ContextKeepsDynamicTypeAndOrder) {
  try {
    with_context("outer", [] { with_context("middle", [] { throw Special("root"); }); });
    FAIL();
  } catch (Special& e) {
    EXPECT_EQ(e.chain(), (std::vector<std::string>{"outer", "middle", "root"}));
    EXPECT_EQ(e.full(), "outer: middle: root");
    EXPECT_STREQ(e.what(), "outer");
  }
}

TEST(Error, ForeignExceptionsBecomeCauses) {
  try {
    with_context("reading x", [] { throw std::runtime_error("boom"); });
    FAIL();
  } catch (Error& e) {
    EXPECT_EQ(e.full(), "reading x: boom");
  }
}

TEST(Error, RenderChain) {
  struct Case {
    std::vector<std::string> chain;
    std::string want;
  } cases[] = {
      {{"alone"}, "alone"},
      {{"removing stale out.json", "Is a directory (os error 21)"},
       "removing stale out.json\n\nCaused by:\n    Is a directory (os error 21)"},
      {{"a", "b", "c\nd"}, "a\n\nCaused by:\n    0: b\n    1: c\n       d"},
  };
  for (const auto& c : cases) {
    // The first text is the message and the rest are its causes. One cause is printed without a
    // number; several are numbered from 0, with further lines indented seven spaces to align.
    Error e(c.chain.front(), std::vector<std::string>(c.chain.begin() + 1, c.chain.end()));
    EXPECT_EQ(e.render_chain(), c.want);
  }
}

}  // namespace
}  // namespace zentrivo
