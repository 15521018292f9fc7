#include "bin/zentrivo/args.hpp"

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "core/version.hpp"

namespace zentrivo::cli {
namespace {

Args parse_ok(const std::vector<std::string>& argv) {
  auto parsed = parse_args(argv);
  if (auto* exit = std::get_if<ParserExit>(&parsed)) {
    ADD_FAILURE() << "refused: " << exit->err;
    return {};
  }
  return std::get<Args>(parsed);
}

template <class T>
T command_of(const std::vector<std::string>& argv) {
  Args a = parse_ok(argv);
  if (!a.command || !std::holds_alternative<T>(*a.command)) {
    ADD_FAILURE() << "wrong or no subcommand";
    return {};
  }
  return std::get<T>(*a.command);
}

// The parser's own answer; an empty one (status -1) when it returned Args.
ParserExit exit_of(const std::vector<std::string>& argv) {
  auto parsed = parse_args(argv);
  if (auto* exit = std::get_if<ParserExit>(&parsed)) return *exit;
  ADD_FAILURE() << "accepted";
  return {-1, "", ""};
}

std::string joined(const std::vector<std::string>& argv) {
  std::string s;
  for (const auto& a : argv) s += (s.empty() ? "" : " ") + a;
  return s;
}

TEST(CliArgs, NoArgumentsParseToAnEmptyFlatRequest) {
  Args a = parse_ok({});
  EXPECT_FALSE(a.command);
  EXPECT_FALSE(a.local || a.dry_run || a.json || a.config_docs || a.config_json || a.schema);
  EXPECT_FALSE(a.base || a.repo_root || a.label || a.intent || a.intent_file || a.provider ||
               a.repo || a.pr || a.json_out);
  EXPECT_TRUE(a.fail_on.empty());
}

TEST(CliArgs, FlatFlagsCarryTheirValues) {
  Args a = parse_ok({"--provider", "github", "--repo=o/r", "--pr", "0", "--dry-run", "--json",
                     "--json-out", "out/r.json", "--fail-on", "advisories", "--fail-on",
                     "advisories,advisories", "--label=", "--base", "main"});
  EXPECT_EQ(a.provider, "github");
  EXPECT_EQ(a.repo, "o/r");
  EXPECT_EQ(a.pr, 0u);
  EXPECT_TRUE(a.dry_run && a.json);
  EXPECT_EQ(a.json_out, std::filesystem::path("out/r.json"));
  EXPECT_EQ(a.fail_on.size(), 3u);
  EXPECT_EQ(a.label, "");  // an empty value is a value
  EXPECT_EQ(a.base, "main");

  // The main body refuses these combinations, not the parser.
  Args b = parse_ok({"--local", "--provider", "x", "--intent", "-", "--config-json"});
  EXPECT_TRUE(b.local && b.config_json);
  EXPECT_EQ(b.intent, "-");

  // With "=" a value may start with "-", even look like another option.
  Args dashes = parse_ok({"--label=--json", "--intent=-x", "--json"});
  EXPECT_EQ(dashes.label, "--json");
  EXPECT_EQ(dashes.intent, "-x");
  EXPECT_TRUE(dashes.json);

  // A flat flag before the subcommand name is refused: no subcommand reads it.
  EXPECT_EQ(exit_of({"--json", "review-pr", "--provider", "p", "--repo", "r", "--pr", "1"}).status,
            2);
}

TEST(CliArgs, PathValuesNeedNotBeUtf8) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows file names are UTF-16: bytes that are not UTF-8 name no file there";
#else
  Args a = parse_ok({"--repo-root", "dir\xff", "--json-out", "\xfe.json"});
  EXPECT_EQ(a.repo_root->native(), "dir\xff");
  EXPECT_EQ(a.json_out->native(), "\xfe.json");
#endif
}

TEST(CliArgs, Subcommands) {
  auto local = command_of<LocalArgs>({"review-local", "--staged"});
  EXPECT_TRUE(local.staged);
  EXPECT_FALSE(local.base || local.working_tree || local.human);

  auto from_stdin = command_of<LocalArgs>({"review-local"});
  EXPECT_FALSE(from_stdin.base || from_stdin.staged || from_stdin.working_tree);

  auto pr = command_of<PrArgs>({"review-pr", "--provider", "gitlab", "--repo", "g/p", "--pr",
                                "18446744073709551615", "--post", "--dry-run", "--fail-on",
                                "advisories", "--fail-on", "advisories,advisories", "--human"});
  EXPECT_EQ(pr.provider, "gitlab");
  EXPECT_EQ(pr.pr, 18446744073709551615u);
  EXPECT_TRUE(pr.post && pr.dry_run && pr.human);
  EXPECT_EQ(pr.fail_on, std::vector<FailOn>(3, FailOn::Advisories));

  auto file = command_of<FileArgs>({"review-file", "--path", "src/a.rs"});
  EXPECT_EQ(file.path, "src/a.rs");
  EXPECT_FALSE(file.repo_root || file.provider || file.repo || file.pr);
  auto file_pr = command_of<FileArgs>(
      {"review-file", "--path", "a", "--provider", "github", "--repo", "o/r", "--pr", "7"});
  EXPECT_EQ(file_pr.pr, 7u);

  auto rules = command_of<RulesArgs>({"get-rules"});
  EXPECT_FALSE(rules.repo_root || rules.provider || rules.repo || rules.pr);

  auto findings =
      command_of<FindingsArgs>({"get-findings", "--provider", "b", "--repo", "w/r", "--pr", "3"});
  EXPECT_EQ(findings.repo, "w/r");

  auto resolve =
      command_of<ResolveArgs>({"resolve-findings", "--provider", "github", "--repo", "o/r", "--pr",
                               "1", "--fingerprint", "ab,cd", "--fingerprint", "ef"});
  EXPECT_EQ(resolve.fingerprints, (std::vector<std::string>{"ab,cd", "ef"}));
  auto resolve_all = command_of<ResolveArgs>(
      {"resolve-findings", "--provider", "g", "--repo", "o/r", "--pr", "1"});
  EXPECT_TRUE(resolve_all.fingerprints.empty());

  auto explain =
      command_of<ExplainArgs>({"explain-finding", "--finding", "@-", "--head-sha", "abc"});
  EXPECT_EQ(explain.finding, "@-");
  EXPECT_EQ(explain.head_sha, "abc");

  EXPECT_TRUE(parse_ok({"mcp"}).command);
  EXPECT_FALSE(command_of<SchemaArgs>({"schema"}).operation);
  // A subcommand's name is an ordinary value in the positional slot.
  EXPECT_EQ(command_of<SchemaArgs>({"schema", "review-pr"}).operation, "review-pr");
  EXPECT_EQ(command_of<SchemaArgs>({"schema", "--", "-x"}).operation, "-x");
}

TEST(CliArgs, RefusedCommandLinesExitWithStatusTwo) {
  const std::vector<std::string> pr = {"review-pr", "--provider", "p", "--repo", "r", "--pr", "1"};
  auto with_pr = [&](std::vector<std::string> extra) {
    auto v = pr;
    v.insert(v.end(), extra.begin(), extra.end());
    return v;
  };
  struct Case {
    std::vector<std::string> argv;
    std::string message;  // a part of the error line
  } cases[] = {
      {{"--bogus"}, "unexpected argument '--bogus'"},
      {{"bogus"}, "unrecognized subcommand 'bogus'"},
      {{"--json", "--json"}, "'--json' cannot be used multiple times"},
      {{"--pr", "1", "--pr=2"}, "'--pr <PR>' cannot be used multiple times"},
      {{"--local=true"}, "takes no value"},
      {{"--pr"}, "a value is required for '--pr <PR>'"},
      {{"--label", "--local"}, "a value is required for '--label <LABEL>'"},
      {{"--pr", "-1"}, "a value is required for '--pr <PR>'"},
      {{"--pr=-1"}, "invalid value '-1' for '--pr <PR>'"},
      {{"--pr", "1.5"}, "invalid value '1.5'"},
      {{"--pr", "+5"}, "invalid value '+5'"},
      {{"--pr", "0x10"}, "invalid value '0x10'"},
      {{"--pr", "18446744073709551616"}, "invalid value '18446744073709551616'"},
      {{"--pr", ""}, "invalid value ''"},
      {{"--label", "bad\xff"}, "not valid UTF-8"},
      {{"--fail-on", "Advisories"}, "invalid value 'Advisories' for '--fail-on <FAIL_ON>'"},
      {{"--fail-on", "advisories,"}, "invalid value '' for '--fail-on <FAIL_ON>'"},
      {{"--fail-on", "advisories", "--local"}, "excludes"},
      {{"--local", "--fail-on", "advisories"}, "excludes"},
      {{"--intent", "a", "--intent-file", "b"}, "excludes"},
      {{"review-pr", "--version"}, "unexpected argument '--version'"},
      {{"-V", "review-pr", "-V"}, "unexpected argument '-V'"},
      {with_pr({"--json"}),
       "unexpected argument '--json' found (it is a flat flag, which no subcommand takes)"},
      {{"review-pr", "--repo", "r", "--pr", "1"}, "--provider is required"},
      {{"review-pr", "--provider", "p", "--pr", "1"}, "--repo is required"},
      {{"review-pr", "--provider", "p", "--repo", "r"}, "--pr is required"},
      {with_pr({"--post", "--post"}), "cannot be used multiple times"},
      {with_pr({"--fail-on", "advisories,x"}), "invalid value 'x'"},
      {{"review-local", "--base", "m", "--staged"}, "excludes"},
      {{"review-local", "--staged", "--working-tree"}, "excludes"},
      {{"review-local", "--working-tree", "--base", "m"}, "excludes"},
      {{"review-local", "--intent", "a", "--intent-file", "f"}, "excludes"},
      {{"review-file"}, "--path is required"},
      {{"review-file", "--path", "a", "--repo-root", ".", "--provider", "p"}, "excludes"},
      {{"review-file", "--path", "a", "--pr", "1", "--repo-root", "."}, "excludes"},
      {{"review-file", "--path", "a", "--provider", "p", "--repo", "r"}, "requires --pr"},
      {{"get-rules", "--pr", "1"}, "requires"},
      {{"get-rules", "--repo", "r", "--repo-root", "."}, "excludes"},
      {{"get-findings", "--provider", "p", "--repo", "r"}, "--pr is required"},
      {{"resolve-findings", "--provider", "p", "--repo", "r", "--pr", "1", "--fingerprint"},
       "a value is required"},
      {{"explain-finding"}, "--finding is required"},
      {{"explain-finding", "--finding", "{}", "--finding", "{}"}, "cannot be used multiple times"},
      {{"schema", "a", "b"}, "unexpected argument 'b'"},
      {{"mcp", "x"}, "unexpected argument 'x'"},
      {{"review-pr", "--provider", "p", "--repo", "r", "--pr", "1", "schema"}, "unexpected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.argv));
    ParserExit exit = exit_of(c.argv);
    EXPECT_EQ(exit.status, 2);
    EXPECT_EQ(exit.out, "");
    EXPECT_TRUE(exit.err.starts_with("error: ")) << exit.err;
    EXPECT_NE(exit.err.find(c.message), std::string::npos) << exit.err;
    EXPECT_NE(exit.err.find("\nUsage: zentrivo"), std::string::npos) << exit.err;
    EXPECT_TRUE(text::is_valid_utf8(exit.err)) << exit.err;
  }
}

// An option written before the subcommand name would belong to the flat surface,
// which a subcommand never reads: `--fail-on advisories review-pr` must not drop its
// gate silently.
TEST(CliArgs, AnOptionBeforeTheSubcommandNameIsRefusedNamingIt) {
  const std::vector<std::string> pr = {"review-pr", "--provider", "p", "--repo", "r", "--pr", "1"};
  auto before_pr = [&](std::vector<std::string> options) {
    options.insert(options.end(), pr.begin(), pr.end());
    return options;
  };
  const std::string write_after = ": write it after the subcommand name";
  struct Case {
    std::vector<std::string> argv;
    std::string message;  // the whole error line
  } cases[] = {
      {before_pr({"--fail-on", "advisories"}),
       "the argument '--fail-on' comes before the subcommand 'review-pr'" + write_after},
      {before_pr({"--json-out=r.json"}),
       "the argument '--json-out' comes before the subcommand 'review-pr'" + write_after},
      {before_pr({"--dry-run", "--pr", "2"}),
       "the argument '--dry-run' comes before the subcommand 'review-pr'" + write_after},
      {{"--base", "main", "review-local"},
       "the argument '--base' comes before the subcommand 'review-local'" + write_after},
      {{"--repo-root", ".", "get-rules"},
       "the argument '--repo-root' comes before the subcommand 'get-rules'" + write_after},
      // Flat flags the subcommand has no option for.
      {before_pr({"--json"}),
       "the argument '--json' comes before the subcommand 'review-pr', which takes no such "
       "option"},
      {{"--config-json", "--json", "mcp"},
       "the argument '--json' comes before the subcommand 'mcp', which takes no such option"},
      {{"--local", "review-local", "--staged"},
       "the argument '--local' comes before the subcommand 'review-local', which takes no such "
       "option"},
      // Options of subcommands only.
      {{"--human", "review-local"},
       "unexpected argument '--human' found (it is an option of review-local, review-pr, "
       "review-file" +
           write_after + ")"},
      {before_pr({"--post"}),
       "unexpected argument '--post' found (it is an option of review-pr" + write_after + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.argv));
    ParserExit exit = exit_of(c.argv);
    EXPECT_EQ(exit.status, 2);
    EXPECT_TRUE(exit.err.starts_with("error: " + c.message + "\n\nUsage: zentrivo")) << exit.err;
  }
  // After the subcommand name the same options are its own.
  EXPECT_EQ(command_of<PrArgs>({"review-pr", "--fail-on", "advisories", "--json-out", "r.json",
                                "--provider", "p", "--repo", "r", "--pr", "1"})
                .fail_on.size(),
            1u);
}

// The flags that print a document and end the run are answered before any
// subcommand is looked at, so nothing of theirs is dropped in that place.
TEST(CliArgs, TheDocumentFlagsAreAcceptedBeforeASubcommand) {
  struct Case {
    std::vector<std::string> argv;
    bool config_json, config_docs, schema;
  } cases[] = {
      {{"--config-json", "get-rules"}, true, false, false},
      {{"--config-docs", "review-pr", "--provider", "p", "--repo", "r", "--pr", "1"},
       false,
       true,
       false},
      {{"--schema", "mcp"}, false, false, true},
      {{"--schema", "--config-json", "review-local", "--staged"}, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.argv));
    Args a = parse_ok(c.argv);
    EXPECT_TRUE(a.command.has_value());
    EXPECT_EQ(a.config_json, c.config_json);
    EXPECT_EQ(a.config_docs, c.config_docs);
    EXPECT_EQ(a.schema, c.schema);
  }
}

TEST(CliArgs, HelpAndVersionAreAnsweredOnStandardOutput) {
  struct Case {
    std::vector<std::string> argv;
    std::string starts_with;
  } cases[] = {
      {{"-V"}, "zentrivo " + std::string(kVersion) + "\n"},
      {{"--version"}, "zentrivo " + std::string(kVersion) + "\n"},
      {{"-h"}, "Review a pull request (or a local diff)"},
      {{"--help"}, "The toolbox surface: one explicit operation per subcommand.\n\n"},
      // Help wins over required options that are missing.
      {{"review-pr", "-h"}, "Review a pull request. Posts nothing"},
      {{"mcp", "--help"}, "Serve these operations as MCP tools over stdio.\n\nConfigure it"},
      {{"mcp", "-h"}, "Serve these operations as MCP tools over stdio\n\nUsage: zentrivo mcp\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.argv));
    ParserExit exit = exit_of(c.argv);
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(exit.err, "");
    EXPECT_TRUE(exit.out.starts_with(c.starts_with)) << exit.out;
  }
}

}  // namespace
}  // namespace zentrivo::cli
