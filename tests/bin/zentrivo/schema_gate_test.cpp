/*
 * Runs a finished review result through check_fail_on and pins both the kind of outcome and the
 * exact wording of its message, then pins what print_schema returns or throws for an operation
 * name. The gate test is a table: each row is copied into a fresh RunReviewOutput, and whatever is
 * thrown is folded into a number and a string for comparison. The schema test compares raw text
 * where layout matters and parsed JSON elsewhere. The two tests share no state.
 */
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
    // Added to the ids to give the total in the message: 2 ids plus 999997 unlisted must read as
    // 999999, with "and 999997 more" after the names.
    uint64_t unlisted = 0;  // found past the listed ones
    // The defaults let rows stop after message. Initialization is positional, so a row that sets
    // this must write 0 for unlisted first.
    deps::Unchecked unchecked = {};
  };
  std::vector<std::string> eleven;
  // Builds l0 to l10. The message names ten lockfiles, so eleven is the smallest count that yields
  // "and 1 more".
  for (int i = 0; i < 11; ++i) eleven.push_back("l" + std::to_string(i) + "/Cargo.lock");
  // Both kinds of cut carry 3000, but only the Ceiling message quotes it; the Short one must leave
  // the number out.
  const auto cut = [](Withheld::ListCut how) {
    return deps::Unchecked{.list_cut = how, .listed = 3000};
  };
  const std::vector<FailOn> gate{FailOn::Advisories};
  // Found advisories outrank an incomplete scan: a Ceiling cut with X wants 3, while the same cut
  // without ids wants 1. With no gate requested, even an advisory and an absent scan pass.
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
      {"what the host withheld",
       {},
       deps::ScanStatus::Truncated,
       gate,
       1,
       "--fail-on advisories could not verify this PR: the host withheld the changes of 3 files, "
       "including the lockfile requirements.txt",
       0,
       {.withheld = 3, .withheld_lockfiles = {"requirements.txt"}}},
      {"left out for size, and packages past the cap",
       {},
       deps::ScanStatus::Truncated,
       gate,
       1,
       "--fail-on advisories could not verify this PR: 12 files were left out of the diff for "
       "size, including the lockfiles l0/Cargo.lock, l1/Cargo.lock, l2/Cargo.lock, l3/Cargo.lock, "
       "l4/Cargo.lock, l5/Cargo.lock, l6/Cargo.lock, l7/Cargo.lock, l8/Cargo.lock, l9/Cargo.lock "
       "and 1 more; more packages changed than CVE_MAX_PACKAGES, so some went unchecked",
       0,
       {.past_max_packages = true, .left_out = 12, .left_out_lockfiles = eleven}},
      {"past the host's ceiling",
       {},
       deps::ScanStatus::Truncated,
       gate,
       1,
       "--fail-on advisories could not verify this PR: the host listed only the first 3000 "
       "changed files",
       0,
       cut(Withheld::ListCut::Ceiling)},
      {"a list cut short",
       {},
       deps::ScanStatus::Truncated,
       gate,
       1,
       "--fail-on advisories could not verify this PR: the host's list of changed files could "
       "not be read to its end",
       0,
       cut(Withheld::ListCut::Short)},
      {"advisories found where the list was cut",
       {"X"},
       deps::ScanStatus::Truncated,
       gate,
       3,
       "--fail-on advisories: 1 vulnerable dependency advisory: X",
       0,
       cut(Withheld::ListCut::Ceiling)},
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
    // Ids are pushed without removing duplicates, so "X", "X" must be reported as 2 advisories.
    for (const auto& id : c.ids) out.advisories.push_back(deps::DepAdvisory{.id = id});
    out.advisory_scan = c.scan;
    out.advisories_unlisted = c.unlisted;
    out.scan_unchecked = c.unchecked;
    // Stays 0 with an empty message when nothing is thrown, which is what passing rows expect.
    int got = 0;
    std::string message;
    // Handlers are tried in order, so GateTripped stays ahead of Error; if it derives from Error,
    // the reverse order would record a gate as 1.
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
  // Compared as text, so the order of operations, the two-space indent and the final newline are
  // all part of the contract.
  EXPECT_EQ(print_schema(std::nullopt),
            "{\n  \"operations\": [\n    \"review-local\",\n    \"review-pr\",\n    "
            "\"review-file\",\n    \"get-rules\",\n    \"get-findings\",\n    "
            "\"resolve-findings\",\n    \"explain-finding\"\n  ]\n}\n");
  EXPECT_EQ(print_schema(std::string("review-pr")), print_schema(std::string("review-local")));
  // Together with the line above, this makes the checks on review_output_schema_text below hold
  // for both operations.
  EXPECT_EQ(print_schema(std::string("review-pr")), review_output_schema_text());
  try {
    // Names are case-sensitive. FAIL is reached only if the call returns instead of throwing.
    print_schema(std::string("Review-PR"));
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(
        e.message(),
        "unknown operation Review-PR \xE2\x80\x94 known: review-local, review-pr, review-file, "
        "get-rules, get-findings, resolve-findings, explain-finding");
  }
  for (const char* op : {"get-findings", "resolve-findings", "explain-finding"}) {
    // parse throws on malformed JSON, so this also proves that the printed text is valid.
    auto lifecycle = nlohmann::json::parse(print_schema(std::string(op)));
    EXPECT_EQ(lifecycle["$schema"], "https://json-schema.org/draft/2020-12/schema") << op;
  }
  EXPECT_EQ(nlohmann::json::parse(print_schema(std::string("resolve-findings")))["title"],
            "ResolveOutput");
  auto doc = nlohmann::json::parse(review_output_schema_text());
  // An exact count: adding or dropping a required top-level field means updating this number.
  EXPECT_EQ(doc["required"].size(), 9u);
  for (const char* def : {"Finding", "InlineComment", "DepAdvisory", "ScanStatus", "Usage"})
    EXPECT_TRUE(doc["$defs"].contains(def)) << def;
  EXPECT_EQ(doc["$schema"], "https://json-schema.org/draft/2020-12/schema");
}

}  // namespace
}  // namespace zentrivo::cli
