#include "core/secrets.hpp"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <string>
#include <vector>

#include "core/error.hpp"
#include "platform/log.hpp"

namespace zentrivo::secrets {
namespace {

TEST(Secrets, BlankTheWholeSecretAndAPieceACutLeft) {
  const std::vector<std::string> list = {"ghp_0123456789abcdef", "tok", ""};
  const struct {
    std::string text, want;
  } cases[] = {
      {"Bearer ghp_0123456789abcdef.", "Bearer ***."},
      {"a ghp_0123456789abcdef b ghp_0123456789abcdef", "a *** b ***"},
      // A quote cut inside the secret: the piece is blanked as far as it goes.
      {"echo: ghp_01234567", "echo: ***"},
      {"echo: ghp_0123456789abXYZ", "echo: ***XYZ"},
      // Fewer than kMinPiece bytes of it say nothing about the rest.
      {"ghp_012 and ghp_", "ghp_012 and ghp_"},
      // A short entry is blanked only whole.
      {"user tok, to", "user ***, to"},
      {"nothing here", "nothing here"},
  };
  for (const auto& c : cases) EXPECT_EQ(blank(c.text, list), c.want) << c.text;
}

// What the process remembers reaches every error text, whatever layer made it, and
// every log line; a value too short to be a credential is not remembered.
TEST(Secrets, RememberedSecretsLeaveNoErrorOrLogLine) {
  const std::string token = "ghp_REMEMBERED_0123456789";
  const std::string longer = "prefix-" + token + "-suffix";
  remember(token);
  remember(longer);
  remember("short");
  EXPECT_EQ(blank("a " + longer + " b " + token + " short"), "a *** b *** short");

  try {
    with_context("GitHub getMeta o/r#1",
                 [&] { throw Error("401 Unauthorized", {"Bearer " + token}); });
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.full(), "GitHub getMeta o/r#1: 401 Unauthorized: Bearer ***");
  }
  Error e("context " + token);
  e.add_context("outer " + token);
  EXPECT_EQ(e.chain(), (std::vector<std::string>{"outer ***", "context ***"}));

  platform::log::Capture cap;
  spdlog::warn("reply echoed {}", token);
  EXPECT_EQ(cap.lines(), std::vector<std::string>{"WARN reply echoed ***"});
}

}  // namespace
}  // namespace zentrivo::secrets
