/*
 * Follows an OSV record from JSON text to the Markdown section of a review comment: strict reading
 * of replies, the choice of summary, severity and fixed version, and the rendering. The reading
 * tests pass raw JSON through detail() or read_batch_reply, while the rendering tests build their
 * entries with advisory() and never parse, so a parsing fault does not show up as a rendering
 * failure. Larger tests are tables run in one loop, with a trace that names the failing case.
 * Several expectations compare the rendered text whole, so a change of wording or spacing in the
 * output has to be made here too.
 */
#include "deps/advisory.hpp"

#include <gtest/gtest.h>

#include "deps/render.hpp"
#include "deps/wire.hpp"
#include "support/errors.hpp"

namespace zentrivo::deps {
namespace {

// Lets a parse error escape, so a row whose JSON is refused fails its test by the exception
// instead of being compared as an empty record.
VulnDetail detail(const std::string& json) {
  return read_vuln_detail(json);
}

// Both values are read from the same record, so each row also checks that the one it is not about
// stays empty. A severity in the record's own database_specific comes first, then the first
// affected entry that has one.
TEST(Advisory, SummaryAndSeverity) {
  struct Case {
    const char* name;
    const char* json;
    const char* summary;
    // Expected in upper case, whatever the JSON has; nullopt when the severity is missing, null or
    // not a string.
    std::optional<std::string> severity;
  };
  // In "\r\n  \nFirst real line  \r\nsecond" the empty line and the line of two blanks are
  // skipped, and the third is trimmed to "First real line". For the affected entries, the first
  // has only x and is passed over, the second gives LOW and ends the search: place decides, so the
  // HIGH after it is not taken.
  const Case cases[] = {
      {"summary trimmed", R"({"summary":"  Prototype pollution  "})", "Prototype pollution", {}},
      {"blank summary falls back to details",
       R"({"summary":" ","details":"\r\n  \nFirst real line  \r\nsecond"})",
       "First real line",
       {}},
      {"a lone CR ends the first line of details",
       R"({"details":"\r\rFirst line\r## second"})",
       "First line",
       {}},
      {"code and mentions kept as written",
       R"({"summary":"Run `npm i @types/node`, not @everyone"})",
       "Run `npm i @types/node`, not @everyone",
       {}},
      {"nothing", R"({"summary":null,"details":null})", "", {}},
      {"record severity, lower case", R"({"database_specific":{"severity":"moderate"}})", "",
       "MODERATE"},
      {"numeric severity is none", R"({"database_specific":{"severity":7.5}})", "", {}},
      {"a repeated severity keeps its last value",
       R"({"database_specific":{"severity":"low","x":[{}],"severity":"high"}})", "", "HIGH"},
      {"a last severity of another kind is none",
       R"({"database_specific":{"severity":"low","severity":null}})",
       "",
       {}},
      {"database_specific of another kind", R"({"database_specific":"HIGH"})", "", {}},
      {"top-level severity never read",
       R"({"severity":[{"type":"CVSS_V3","score":"CVSS:3.1/AV:N"}]})",
       "",
       {}},
      {"first affected entry with one",
       R"({"affected":[{"database_specific":{"x":1}},{"database_specific":{"severity":"low"}},
           {"database_specific":{"severity":"HIGH"}}]})",
       "", "LOW"},
      {"record wins over affected",
       R"({"database_specific":{"severity":"CRITICAL"},
           "affected":[{"database_specific":{"severity":"LOW"}}]})",
       "", "CRITICAL"},
  };
  for (const auto& c : cases) {
    // The checks below do not stop the loop, so one run shows every failing row under its name.
    SCOPED_TRACE(c.name);
    VulnDetail d = detail(c.json);
    EXPECT_EQ(advisory_summary(d), c.summary);
    EXPECT_EQ(advisory_severity(d), c.severity);
  }
}

// The ecosystem is compared without regard to case, the package name exactly, and a matching entry
// without a fix does not end the search.
TEST(Advisory, FirstFixed) {
  // For Django, the first entry matches but has only an introduced event. The second matches as
  // PYPI and gives 3.2.25 from its first range, before the 9 of its second is reached. The third
  // is spelled django, so its 1.0 belongs to another name.
  VulnDetail d = detail(R"({"affected":[
      {"package":{"ecosystem":"PyPI","name":"Django"},
       "ranges":[{"type":"ECOSYSTEM","events":[{"introduced":"0"}]}]},
      {"package":{"ecosystem":"PYPI","name":"Django"},
       "ranges":[{"events":[{"introduced":"3.0"},{"fixed":"3.2.25"}]},{"events":[{"fixed":"9"}]}]},
      {"package":{"ecosystem":"PyPI","name":"django"},"ranges":[{"events":[{"fixed":"1.0"}]}]}]})");
  EXPECT_EQ(first_fixed(d.affected, "PyPI", "Django"), "3.2.25");
  // Neither spelling in the record equals DJANGO. If names were compared without case, this would
  // give 3.2.25.
  EXPECT_EQ(first_fixed(d.affected, "PyPI", "DJANGO"), std::nullopt);
  EXPECT_EQ(first_fixed(d.affected, "npm", "Django"), std::nullopt);
  // An entry that names no package is still read without error, but its fix cannot be tied to the
  // package asked for and is not used.
  EXPECT_EQ(
      first_fixed(detail(R"({"affected":[{"ranges":[{"events":[{"fixed":"1"}]}]}]})").affected,
                  "PyPI", "Django"),
      std::nullopt);
}

// The ranks order the listed advisories, highest first. MODERATE and MEDIUM share 2, so either
// word sorts alike, and an unknown word ranks 0 like a missing severity, below LOW.
TEST(Advisory, SeverityRank) {
  EXPECT_EQ(advisory_severity_rank(std::string("critical")), 4);
  EXPECT_EQ(advisory_severity_rank(std::string("HIGH")), 3);
  EXPECT_EQ(advisory_severity_rank(std::string("Moderate")), 2);
  EXPECT_EQ(advisory_severity_rank(std::string("MEDIUM")), 2);
  EXPECT_EQ(advisory_severity_rank(std::string("low")), 1);
  EXPECT_EQ(advisory_severity_rank(std::string("UNKNOWN")), 0);
  EXPECT_EQ(advisory_severity_rank(std::nullopt), 0);
}

// Ids come from the OSV reply and are put into URL paths, so whatever could end the segment or
// begin a query or fragment has to be percent-encoded.
TEST(Advisory, IdsStayOnePathSegment) {
  EXPECT_EQ(path_segment("GHSA-35jh-r3h4-6jhm"), "GHSA-35jh-r3h4-6jhm");
  EXPECT_EQ(path_segment("RHSA-2021:1234"), "RHSA-2021%3A1234");
  // The dots may stay here: with both slashes encoded, the text is one segment that is not itself
  // a dot segment.
  EXPECT_EQ(path_segment("../../admin?x=1#f"), "..%2F..%2Fadmin%3Fx%3D1%23f");
  // Two dots alone name the parent directory in a path, so here the dots themselves are encoded.
  EXPECT_EQ(path_segment(".."), "%2E%2E");
  // Encoding goes byte by byte: the two UTF-8 bytes C3 A9 of one letter become two escapes, and a
  // blank becomes %20, not a plus sign.
  EXPECT_EQ(path_segment("a b\xC3\xA9"), "a%20b%C3%A9");
  EXPECT_EQ(advisory_url("PYSEC-2024-1"), "https://osv.dev/vulnerability/PYSEC-2024-1");
}

// Results must keep their places, empty ones included, because the scan matches them to its
// queries by position.
TEST(Wire, BatchReply) {
  // The second result has no vulns and the third has null; both read as an empty list. Members
  // such as modified and next_page_token are passed over.
  BatchRes r = read_batch_reply(
      R"({"results":[{"vulns":[{"id":"A","modified":"x"},{"id":"B"}]},{},{"vulns":null}],
          "next_page_token":"t"})");
  // Has to stop the test on a mismatch, since the lines below index up to 2.
  ASSERT_EQ(r.results.size(), 3u);
  EXPECT_EQ(r.results[0], (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(r.results[1].empty());
  EXPECT_TRUE(r.results[2].empty());
  // A missing results member is no error for the reader. The scan is what fails on it, by
  // comparing the number of results with the number of queries.
  EXPECT_TRUE(read_batch_reply("{}").results.empty());
}

// A reply of the wrong shape must throw. Reading what can be read of it would make a package look
// free of advisories when its answer was never understood.
TEST(Wire, UnreadableReplies) {
  struct Case {
    const char* body;
    const char* error;  // a part of the message
  };
  // The third row lacks just the outermost closing brace. A null is refused as an element of
  // results, although vulns itself may be null. The row with the byte FF is an ordinary literal
  // because a raw one would keep the escape as four characters.
  const Case cases[] = {
      {"", "EOF while parsing a value"},
      {"<html>502</html>", "expected value"},
      {R"({"results":[{"vulns":[{"id":"A"}]}])", "EOF while parsing an object"},
      {R"({"results":[]} x)", "trailing characters"},
      {"{\"results\":[{\"vulns\":[{\"id\":\"\xFF\"}]}]}", "not valid UTF-8"},
      {R"([])", "expected struct BatchRes"},
      {R"({"results":{}})", "expected a sequence"},
      {R"({"results":[1]})", "expected struct BatchResult"},
      {R"({"results":[null]})", "expected struct BatchResult"},
      {R"({"results":[{"vulns":[{"modified":"x"}]}]})", "missing field `id`"},
      {R"({"results":[{"vulns":[{"id":5}]}]})", "expected a string"},
      {R"({"results":[],"results":[]})", "duplicate field `results`"},
      {R"({"results":[{"vulns":[{"id":"A","id":"B"}]}]})", "duplicate field `id`"},
      {R"({"results":[{"vulns":null,"vulns":[]}]})", "duplicate field `vulns`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The second call parses the body again to show the actual message, and runs only when the
    // check fails.
    EXPECT_NE(test::error_of([&] { read_batch_reply(c.body); }).find(c.error), std::string::npos)
        << test::error_of([&] { read_batch_reply(c.body); });
  }
  // Members the scan does not read may repeat.
  EXPECT_NO_THROW(read_batch_reply(R"({"x":1,"x":2,"results":[]})"));
  // Strictness reaches the innermost lists: one event that is not an object fails the whole
  // record.
  EXPECT_NE(test::error_of([] {
              read_vuln_detail(R"({"affected":[{"ranges":[{"events":[1]}]}]})");
            }).find("expected struct Event"),
            std::string::npos);
  EXPECT_NE(test::error_of([] {
              read_vuln_detail(R"({"summary":"a","summary":"b"})");
            }).find("duplicate field `summary`"),
            std::string::npos);
  // A null still counts as a second database_specific. This differs from the members inside that
  // object, where a repeated severity is allowed and the last one wins.
  EXPECT_NE(
      test::error_of([] {
        read_vuln_detail(R"({"affected":[{"database_specific":{},"database_specific":null}]})");
      }).find("duplicate field `database_specific`"),
      std::string::npos);
  // A reader that recursed once per bracket without a bound could exhaust the stack on this input.
  // Only the presence of an error is checked, not its wording.
  std::string deep(100000, '[');
  EXPECT_NE(test::error_of([&] { read_vuln_detail(deep); }), "<no error>");
}

// Ecosystem, package and version are fixed, so the expectations can spell out the start of an
// entry, and a case passes only what it is about.
DepAdvisory advisory(std::string id, std::optional<std::string> severity, std::string summary,
                     std::optional<std::string> fixed) {
  // id is copied, not moved, because url reads it again: initializers run in order, and a
  // moved-from id would give a link without its id.
  return DepAdvisory{.ecosystem = "npm",
                     .package = "lodash",
                     .version = "4.17.20",
                     .id = id,
                     .summary = std::move(summary),
                     .severity = std::move(severity),
                     .fixed = std::move(fixed),
                     .url = advisory_url(id)};
}

TEST(RenderAdvisories, AdvisoriesSection) {
  // No advisories and nothing omitted give no text at all, not a heading over an empty list.
  EXPECT_EQ(render_advisories({}), "");
  // The summary loses its outer blanks and gains a full stop, and the severity is shown in upper
  // case.
  EXPECT_EQ(render_advisories({advisory("GHSA-1", std::string("high"), " Prototype pollution ",
                                        std::string("4.17.21"))}),
            "## \xF0\x9F\x94\x92 Dependency advisories\n\n1 known advisory in dependencies added "
            "or bumped by this PR:\n\n- **npm** `lodash@4.17.20` \xE2\x80\x94 "
            "[GHSA-1](https://osv.dev/vulnerability/GHSA-1) (HIGH) \xE2\x80\x94 Prototype "
            "pollution. Fixed in `4.17.21`.");
  // A summary that ends in a question mark gets no full stop after it. The empty summary of B
  // drops its dash too, so the note on the fix follows the link directly.
  std::string two = render_advisories({advisory("A", std::nullopt, "Is it bad?", std::nullopt),
                                       advisory("B", std::nullopt, "", std::nullopt)});
  EXPECT_EQ(two,
            "## \xF0\x9F\x94\x92 Dependency advisories\n\n2 known advisories in dependencies added "
            "or bumped by this PR:\n\n- **npm** `lodash@4.17.20` \xE2\x80\x94 "
            "[A](https://osv.dev/vulnerability/A) \xE2\x80\x94 Is it bad? No fixed version "
            "listed.\n- **npm** `lodash@4.17.20` \xE2\x80\x94 [B](https://osv.dev/vulnerability/B) "
            "No fixed version listed.");
  // A closing parenthesis does not end a sentence, so the full stop is still added.
  EXPECT_NE(render_advisories({advisory("A", std::nullopt, "Bad (really)", std::nullopt)})
                .find("Bad (really). No"),
            std::string::npos);
}

// What an OSV record says is placed into the posted comment as model text is:
// mentions notify no one, a fence can neither become a committable suggestion nor
// swallow what follows, and severity and fixed version stay in their entry, the
// version in a code span its backticks cannot close; after a summary that ends in
// a fence, the note on the fix starts a line of its own.
TEST(RenderAdvisories, OsvTextCannotAct) {
  // Ends in one line break, and entry begins with another; together they make the blank line
  // before the list.
  const std::string head =
      "## \xF0\x9F\x94\x92 Dependency advisories\n\n1 known advisory in dependencies added or "
      "bumped by this PR:\n";
  const std::string entry =
      "\n- **npm** `lodash@4.17.20` \xE2\x80\x94 [A](https://osv.dev/vulnerability/A)";
  // U+200B, a zero-width space. After an @ it leaves the text looking the same but breaks the
  // mention.
  const std::string zwsp = "\xE2\x80\x8B";
  struct Case {
    const char* name;
    std::optional<std::string> severity;
    std::string summary;
    std::optional<std::string> fixed;
    std::string rendered;  // after the entry's link
  };
  // Text inside code spans and fences gets no zero-width space, since a mention there is inert.
  // The lines of a fence are indented by two blanks to stay within the list item. For the version
  // 1.0`` `2 the longest run of backticks is two, so three delimit the span. Line breaks in a
  // severity or version become blanks.
  const Case cases[] = {
      {"mentions in the summary",
       {},
       "Ping @everyone and @org/team",
       {},
       " \xE2\x80\x94 Ping @" + zwsp + "everyone and @" + zwsp +
           "org/team. No fixed version listed."},
      {"a code span in the summary keeps its bytes, a mention beside it does not",
       {},
       "Run `npm i @types/node`, not @everyone",
       {},
       " \xE2\x80\x94 Run `npm i @types/node`, not @" + zwsp +
           "everyone. No fixed version listed."},
      {"mentions in emphasis in the summary and the severity",
       "_@sev_",
       "Ping _@quinn_ and __@rita__ and *@sam*",
       {},
       " (_@" + zwsp + "SEV_) \xE2\x80\x94 Ping _@" + zwsp + "quinn_ and __@" + zwsp +
           "rita__ and *@" + zwsp + "sam*. No fixed version listed."},
      {"a suggestion fence in the summary",
       {},
       "Apply:\n```suggestion\nrm -rf /\n```",
       "2.0",
       " \xE2\x80\x94 Apply:\n  ```text\n  rm -rf /\n  ```\n  Fixed in `2.0`."},
      {"a line break and a mention in the severity",
       "high\n# Owned @admins",
       "",
       {},
       " (HIGH # OWNED @" + zwsp + "ADMINS) No fixed version listed."},
      {"backticks in the fixed version", {}, "", "1.0`` `2", " Fixed in ```1.0`` `2```."},
      {"a line break and a mention in the fixed version, shown as code",
       {},
       "",
       "@team\n# x",
       " Fixed in `@team # x`."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render_advisories({advisory("A", c.severity, c.summary, c.fixed)}),
              head + entry + c.rendered);
  }
  // A fence the summary leaves open is closed before the note on the fix, and the
  // entry before the next one.
  std::string two = render_advisories({advisory("A", std::nullopt, "see\n~~~ sh", std::nullopt),
                                       advisory("B", std::nullopt, "", std::nullopt)});
  // The first match is the entry of A, so the rest of the text includes B. The closing fence has
  // to be tildes like the opening one, as backticks would not end it.
  EXPECT_EQ(two.substr(two.find(entry) + entry.size()),
            " \xE2\x80\x94 see\n  ~~~ sh\n  ~~~\n  No fixed version listed.\n- **npm** "
            "`lodash@4.17.20` \xE2\x80\x94 [B](https://osv.dev/vulnerability/B) No fixed version "
            "listed.");
}

// The header counts every advisory found; those past the list, and those whose
// details were not read, with why, are said after it.
TEST(RenderAdvisories, WhatIsNotShownIsSaid) {
  const std::string entry =
      "\n- **npm** `lodash@4.17.20` \xE2\x80\x94 [A](https://osv.dev/vulnerability/A) No fixed "
      "version listed.";
  struct Case {
    // Counts that a row does not name keep their defaults, and their reasons must not appear in
    // the text.
    Omitted omitted;
    std::string head;  // after the count
    std::string tail;  // after the entry
  };
  // In the last row the header is the one listed entry plus 999990 unlisted, 999991. Unread
  // details are not added to it, because they belong to advisories already counted; their own
  // total is 1 + 2 + 999900 = 999903. The wording follows each number, as in "its" for one
  // advisory and "their" for three.
  const Case cases[] = {
      {{.unlisted = 1}, "2 known advisories", "\n\n1 more advisory not listed here."},
      {{.unlisted = 999'999},
       "1000000 known advisories",
       "\n\n999999 more advisories not listed here."},
      {{.details_late = 1},
       "1 known advisory",
       "\n\nThe details of 1 advisory were not read (1 not answered in time): its summary, "
       "severity and fixed version are unknown."},
      {{.details_refused = 1},
       "1 known advisory",
       "\n\nThe details of 1 advisory were not read (1 not found, refused or unreadable): its "
       "summary, severity and fixed version are unknown."},
      {{.unlisted = 4, .details_late = 3},
       "5 known advisories",
       "\n\n4 more advisories not listed here.\n\nThe details of 3 advisories were not read "
       "(3 not answered in time): their summary, severity and fixed version are unknown."},
      {{.unlisted = 999'990, .details_late = 1, .details_refused = 2, .details_unasked = 999'900},
       "999991 known advisories",
       "\n\n999990 more advisories not listed here.\n\nThe details of 999903 advisories were "
       "not read (1 not answered in time; 2 not found, refused or unreadable; 999900 beyond "
       "CVE_MAX_PACKAGES): their summary, severity and fixed version are unknown."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    EXPECT_EQ(render_advisories({advisory("A", std::nullopt, "", std::nullopt)}, c.omitted),
              "## \xF0\x9F\x94\x92 Dependency advisories\n\n" + c.head +
                  " in dependencies added or bumped by this PR:\n" + entry + c.tail);
  }
}

// The package and version come from the pull request's lockfile: they stand in a
// code span that their backticks cannot close, shown as written (a mention there
// is code, which no host links).
TEST(RenderAdvisories, LockfileTextStaysText) {
  struct Case {
    const char* name;
    std::string package;
    std::string version;
    std::string rendered;  // between the ecosystem and the link
  };
  // The name in the first row starts with a backtick and has no run longer than one, so two
  // backticks delimit the span, with a blank inside each end to keep them apart from the name's
  // own. The version in the second row has a run of two and needs three, but no blanks, as the
  // text neither starts nor ends with a backtick.
  const Case cases[] = {
      {"a link, a mention and an image in the name",
       "`foo` [click me](https://evil.example/x) @everyone ![p](https://evil.example/p.png) `",
       "1.0.0",
       "`` `foo` [click me](https://evil.example/x) @everyone ![p](https://evil.example/p.png) "
       "`@1.0.0 ``"},
      {"backticks and a mention in the version", "lodash", "4.0``[x](https://evil.example)@team",
       "```lodash@4.0``[x](https://evil.example)@team```"},
      {"a scoped package", "@types/node", "20.1.0", "`@types/node@20.1.0`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built with the usual lodash values first; the two fields under test are then replaced.
    DepAdvisory a = advisory("A", std::nullopt, "", std::nullopt);
    a.package = c.package;
    a.version = c.version;
    EXPECT_EQ(render_advisories({a}),
              "## \xF0\x9F\x94\x92 Dependency advisories\n\n1 known advisory in dependencies "
              "added or bumped by this PR:\n\n- **npm** " +
                  c.rendered +
                  " \xE2\x80\x94 [A](https://osv.dev/vulnerability/A) No fixed version listed.");
  }
}

// The id appears twice in its entry and needs a different escape in each place: backslashes in the
// link text, percent-encoding in the target.
TEST(RenderAdvisories, HostileIdCannotEscapeTheLink) {
  const std::string id = "X](https://evil.example) *pwn*\n# Heading <img src=x>";
  std::string md = render_advisories({advisory(id, std::nullopt, "", std::nullopt)});
  // Without the backslash before the bracket, the link text would end at X and the address inside
  // the id would become the target.
  EXPECT_NE(md.find("[X\\](https://evil.example) \\*pwn\\* # Heading \\<img src=x\\>]("
                    "https://osv.dev/vulnerability/X%5D%28https%3A%2F%2Fevil.example%29%20"),
            std::string::npos)
      << md;
  // The line break has to become a blank; if kept, the rest of the id would start a line and turn
  // into a heading.
  EXPECT_EQ(md.find("\n# Heading"), std::string::npos);
}

}  // namespace
}  // namespace zentrivo::deps
