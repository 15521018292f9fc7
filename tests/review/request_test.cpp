/*
 * Checks the NothingToReview error and the choice of change-map sections added to a review
 * summary. The first test catches the error through its base type and again through its own type,
 * comparing wording, flag and debug form on the way. The second renders the walkthrough and the
 * diagram directly, then uses those strings as the expected additions for different flags and
 * provider names, so it tests which sections are appended and in what order, not what they
 * contain.
 */
#include "review/request.hpp"

#include <gtest/gtest.h>

#include "review/change_map_sections.hpp"

namespace zentrivo {
namespace {

TEST(ReviewRequest, NothingToReviewTexts) {
  try {
    throw NothingToReview(false);
  } catch (const Error& e) {
    EXPECT_EQ(e.message(),
              "PR diff is empty (all files excluded by globs, or no changes) — nothing to review.");
    const auto* n = dynamic_cast<const NothingToReview*>(&e);
    // A failed cast has to end the test here, because the next lines dereference n.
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
}  // namespace zentrivo

namespace zentrivo::review {
namespace {

changemap::ChangeMap two_linked_symbols() {
  changemap::ChangeMap m;
  // The files and edges below refer to this list by position, with 0 for parse and 1 for run, so
  // reordering it changes what they link.
  m.symbols = {{"parse", "src/a.rs", std::nullopt, "fn", 1, 5},
               {"run", "src/b.rs", std::nullopt, "fn", 1, 9}};
  m.files = {{"src/a.rs", {0}, std::nullopt, 3, 1}, {"src/b.rs", {1}, std::nullopt, 2, 0}};
  m.edges = {{1, 0, changemap::EdgeKind::Calls}};
  return m;
}

TEST(ReviewChangeMapSections, GatedBySettingsAndProvider) {
  const changemap::ChangeMap map = two_linked_symbols();
  const std::vector<llm::Finding> findings;
  const std::string walk = "\n\n" + changemap::render_walkthrough(map, findings, 4);
  const std::string diagram = "\n\n" + changemap::render_diagram(map);
  // The two newlines are always there, so a size above 2 shows the renderer returned text. With
  // empty renderings, the cases below would barely tell an added section from a skipped one.
  ASSERT_GT(walk.size(), 2u);
  ASSERT_GT(diagram.size(), 2u);

  struct Case {
    bool walkthrough, diagram;
    std::string provider, want;
  };
  // The walkthrough follows its flag on each provider tried, while the diagram is also withheld
  // for bitbucket. Names match by case: "GitHub" with the diagram on leaves "S" as it was.
  const std::vector<Case> cases = {
      {false, false, "github", "S"},          {true, false, "github", "S" + walk},
      {false, true, "bitbucket", "S"},        {false, true, "github", "S" + diagram},
      {false, true, "gitlab", "S" + diagram}, {false, true, "local", "S" + diagram},
      {false, true, "GitHub", "S"},           {true, true, "local", "S" + walk + diagram},
      {true, true, "bitbucket", "S" + walk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider + (c.walkthrough ? " walkthrough" : "") +
                 (c.diagram ? " diagram" : ""));
    Config cfg;
    cfg.walkthrough = c.walkthrough;
    cfg.diagram = c.diagram;
    std::string summary = "S";
    append_change_map_sections(cfg, c.provider, map, findings, summary);
    EXPECT_EQ(summary, c.want);
  }
  // An empty map renders nothing.
  Config cfg;
  cfg.walkthrough = cfg.diagram = true;
  std::string summary = "S";
  append_change_map_sections(cfg, "github", changemap::ChangeMap{}, findings, summary);
  EXPECT_EQ(summary, "S");
}

}  // namespace
}  // namespace zentrivo::review
