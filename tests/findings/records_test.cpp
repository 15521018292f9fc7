// The listing and hand-off records as written, and their schema documents
// against the golden files.
#include "findings/records.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/json.hpp"
#include "findings/schema.hpp"
#include "test_paths.hpp"

namespace zentrivo::findings {
namespace {

// Pins the exact JSON of the listing and hand-off records, including key order, nulls and
// escaping, together with the schemas that describe them. Records are filled by hand, written with
// write_json or to_json, and compared with literal text or with what the general JSON writer makes
// of the same values. text_of gives one finding as text, so a test can place it inside the
// expected text of a larger record. The schema documents are compared with stored files, and their
// required keys are then checked separately.
std::string text_of(const OutstandingFinding& f) {
  std::string out;
  f.write_json(out);
  return out;
}

TEST(LifecycleRecords, EveryKeyIsWrittenInOrderWithNulls) {
  // All four optional fields are empty: fingerprint, thread, line and original commit. Each must
  // still be written as null, so a reader finds the same eight keys in every finding.
  OutstandingFinding unparseable{
      std::nullopt, "42", std::nullopt, "a.c", std::nullopt, "b", FindingState::Unparseable,
      std::nullopt};
  EXPECT_EQ(text_of(unparseable),
            R"({"fingerprint":null,"commentId":"42","threadId":null,"path":"a.c","line":null,)"
            R"("body":"b","state":"unparseable","originalCommit":null})");

  // The three lists are given in the order active, resolved, unparseable. The empty ones are
  // written as [] and not left out.
  FindingsOutput listed{"github",    "o/r", 5, std::nullopt, ListedFindings{{}, {}, {unparseable}},
                        std::nullopt};
  EXPECT_EQ(listed.to_json(),
            R"({"provider":"github","repo":"o/r","pr":5,"headSha":null,"outcome":{)"
            R"("status":"listed","active":[],"resolved":[],"unparseable":[)" +
                text_of(unparseable) + R"(]},"revisionWarning":null})");

  FindingsOutput unsupported{"bitbucket", "w/r", 1, "abc", UnsupportedHost{"no markers"},
                             std::nullopt};
  EXPECT_EQ(unsupported.to_json(),
            R"({"provider":"bitbucket","repo":"w/r","pr":1,"headSha":"abc","outcome":{)"
            R"("status":"unsupported","reason":"no markers"},"revisionWarning":null})");
}

TEST(LifecycleRecords, TextsAreEscapedAsTheJsonWriterEscapesThem) {
  // Quotes, a line break, a control byte, non-ASCII and a byte that is not UTF-8.
  const std::string body = "say \"hi\"\n\x01 caf\xC3\xA9 \xFF end";
  OutstandingFinding f{"aaaaaaaaaaaa", "1", "T", "dir/\\x.c", 7, body, FindingState::Active, "c"};
  // The expected text comes from the general writer and not from a literal, so that writer defines
  // how the control byte and the invalid byte are shown, and write_json has to agree with it.
  json::Ordered expected = {{"fingerprint", "aaaaaaaaaaaa"},
                            {"commentId", "1"},
                            {"threadId", "T"},
                            {"path", "dir/\\x.c"},
                            {"line", 7},
                            {"body", body},
                            {"state", "active"},
                            {"originalCommit", "c"}};
  EXPECT_EQ(text_of(f), json::compact(expected));
  FindingHandoff h{"x\"y", HandoffAction::ReverifyAgainstHead, f, "why"};
  ResolveOutput r{"github", "o/r", 1, std::nullopt, {h}, std::nullopt, "d"};
  // Parsing the output shows that the quote in the request and the nested finding leave the
  // document well formed. Written out again, the finding must equal its stand-alone text.
  auto parsed = json::parse_ordered(r.to_json());
  EXPECT_EQ(parsed["handoffs"][0]["requested"], "x\"y");
  EXPECT_EQ(parsed["handoffs"][0]["action"], "reverifyAgainstHead");
  EXPECT_EQ(json::compact(parsed["handoffs"][0]["finding"]), text_of(f));
}

// A file that cannot be opened gives an empty text and no error, so a wrong path shows up as a
// failed comparison with nothing on the golden side.
std::string golden(const char* name) {
  std::ifstream in(std::filesystem::path(ZENTRIVO_TESTDATA) / "findings" / name);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(LifecycleSchemas, MatchGoldenFiles) {
  // The golden files end with a line break that the pretty printer does not add, so it is appended
  // before comparing.
  EXPECT_EQ(json::pretty(findings_output_root_schema()) + "\n",
            golden("findings_output_schema.json"));
  EXPECT_EQ(json::pretty(resolve_output_root_schema()) + "\n",
            golden("resolve_output_schema.json"));
}

TEST(LifecycleSchemas, NullableFieldsAreNotRequired) {
  auto doc = resolve_output_root_schema();
  // The four keys missing here are the nullable ones. The writer does emit them, as null, but the
  // schema does not demand them.
  EXPECT_EQ(doc["$defs"]["OutstandingFinding"]["required"],
            json::Sorted({"commentId", "path", "body", "state"}));
  EXPECT_EQ(doc["required"], json::Sorted({"provider", "repo", "pr", "handoffs", "disclaimer"}));
  EXPECT_EQ(doc["$defs"]["FindingHandoff"]["required"],
            json::Sorted({"requested", "action", "rationale"}));
  auto listing = findings_output_root_schema();
  const auto& variants = listing["$defs"]["FindingsOutcome"]["oneOf"];
  // The variants are picked by position: 0 is the listed outcome and 1 the unsupported one. Array
  // order counts in these comparisons, so "status" has to come last here although the writer puts
  // it first.
  EXPECT_EQ(variants[0]["required"], json::Sorted({"active", "resolved", "unparseable", "status"}));
  EXPECT_EQ(variants[1]["properties"]["status"]["const"], "unsupported");
}

}  // namespace
}  // namespace zentrivo::findings
