#include "bin/zentrivo/schema_gate.hpp"

#include <gtest/gtest.h>

#include "bin/zentrivo/gate.hpp"
#include "core/error.hpp"

namespace zentrivo::cli {
namespace {

TEST(Gate, FailOnAdvisories) {
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::optional<deps::ScanStatus> scan;
    std::vector<FailOn> fail_on;
    int want;  // 0 passes, 1 plain error, 3 gate
    std::string message;
    uint64_t unlisted = 0;  // found past the listed ones
  };
  const std::vector<FailOn> gate{FailOn::Advisories};
  const Case cases[] = {
      {"no gate", {"X"}, std::nullopt, {}, 0, ""},
      {"one",
       {"X"},
       deps::ScanStatus::Complete,
       gate,
       3,
       "--fail-on advisories: 1 vulnerable dependency advisory: X"},
      {"two, repeated gate",
       {"X", "X"},
       deps::ScanStatus::Complete,
       {FailOn::Advisories, FailOn::Advisories},
       3,
       "--fail-on advisories: 2 vulnerable dependency advisories: X, X"},
      {"more than are listed",
       {"X", "Y"},
       deps::ScanStatus::Complete,
       gate,
       3,
       "--fail-on advisories: 999999 vulnerable dependency advisories: X, Y and 999997 more",
       999'997},
      {"clean", {}, deps::ScanStatus::Complete, gate, 0, ""},
      {"no lockfiles", {}, deps::ScanStatus::NoLockfiles, gate, 0, ""},
      {"off",
       {},
       deps::ScanStatus::Disabled,
       gate,
       1,
       "--fail-on advisories could not verify this PR: the dependency scan is off (CVE_SCAN)"},
      {"truncated",
       {},
       deps::ScanStatus::Truncated,
       gate,
       1,
       "--fail-on advisories could not verify this PR: more packages changed than "
       "CVE_MAX_PACKAGES, so some went unchecked"},
      {"failed",
       {},
       deps::ScanStatus::Failed,
       gate,
       1,
       "--fail-on advisories could not verify this PR: the OSV query failed"},
      {"no scan",
       {},
       std::nullopt,
       gate,
       1,
       "--fail-on advisories could not verify this PR: no dependency scan ran"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    review::RunReviewOutput out;
    for (const auto& id : c.ids) out.advisories.push_back(deps::DepAdvisory{.id = id});
    out.advisory_scan = c.scan;
    out.advisories_unlisted = c.unlisted;
    int got = 0;
    std::string message;
    try {
      check_fail_on(out, c.fail_on);
    } catch (const GateTripped& e) {
      got = 3, message = e.message();
    } catch (const Error& e) {
      got = 1, message = e.message();
    }
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(message, c.message);
  }
}

TEST(Schema, OperationsAndRefusals) {
  EXPECT_EQ(print_schema(std::nullopt),
            "{\n  \"operations\": [\n    \"review-local\",\n    \"review-pr\",\n    "
            "\"review-file\",\n    \"get-rules\",\n    \"get-findings\",\n    "
            "\"resolve-findings\",\n    \"explain-finding\"\n  ]\n}\n");
  EXPECT_EQ(print_schema(std::string("review-pr")), print_schema(std::string("review-local")));
  EXPECT_EQ(print_schema(std::string("review-pr")), review_output_schema_text());
  try {
    print_schema(std::string("Review-PR"));
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(
        e.message(),
        "unknown operation Review-PR \xE2\x80\x94 known: review-local, review-pr, review-file, "
        "get-rules, get-findings, resolve-findings, explain-finding");
  }
  for (const char* op : {"get-findings", "resolve-findings", "explain-finding"}) {
    auto lifecycle = nlohmann::json::parse(print_schema(std::string(op)));
    EXPECT_EQ(lifecycle["$schema"], "https://json-schema.org/draft/2020-12/schema") << op;
  }
  EXPECT_EQ(nlohmann::json::parse(print_schema(std::string("resolve-findings")))["title"],
            "ResolveOutput");
  auto doc = nlohmann::json::parse(review_output_schema_text());
  EXPECT_EQ(doc["required"].size(), 9u);
  for (const char* def : {"Finding", "InlineComment", "DepAdvisory", "ScanStatus", "Usage"})
    EXPECT_TRUE(doc["$defs"].contains(def)) << def;
  EXPECT_EQ(doc["$schema"], "https://json-schema.org/draft/2020-12/schema");
}

}  // namespace
}  // namespace zentrivo::cli
