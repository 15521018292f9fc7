// The parsed command line: the flat flags of the older surface and the nine
// one-operation subcommands. Built once at start-up by `parse_args` (main) and
// read by the main body, the output settings and the exit gate.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zentrivo::cli {

// The one `--fail-on` condition.
enum class FailOn { Advisories };

// review-local
struct LocalArgs {
  static constexpr std::string_view kName = "review-local";
  std::optional<std::string> base;
  bool staged = false;
  bool working_tree = false;
  std::optional<std::filesystem::path> repo_root;
  std::optional<std::string> label;
  std::optional<std::string> intent;
  std::optional<std::filesystem::path> intent_file;
  std::optional<std::filesystem::path> json_out;
  bool human = false;
};

// review-pr
struct PrArgs {
  static constexpr std::string_view kName = "review-pr";
  std::string provider;
  std::string repo;
  uint64_t pr = 0;
  bool post = false;
  bool dry_run = false;  // accepted and ignored: posting is opt-in with `post`
  std::optional<std::filesystem::path> json_out;
  bool human = false;
  std::vector<FailOn> fail_on;
};

// review-file: the pull-request triple is either whole or absent.
struct FileArgs {
  static constexpr std::string_view kName = "review-file";
  std::string path;
  std::optional<std::filesystem::path> repo_root;
  std::optional<std::string> provider;
  std::optional<std::string> repo;
  std::optional<uint64_t> pr;
  bool human = false;
};

// get-rules: the pull-request triple is either whole or absent.
struct RulesArgs {
  static constexpr std::string_view kName = "get-rules";
  std::optional<std::filesystem::path> repo_root;
  std::optional<std::string> provider;
  std::optional<std::string> repo;
  std::optional<uint64_t> pr;
};

// get-findings
struct FindingsArgs {
  static constexpr std::string_view kName = "get-findings";
  std::string provider;
  std::string repo;
  uint64_t pr = 0;
};

// resolve-findings: an empty list means every active finding.
struct ResolveArgs {
  static constexpr std::string_view kName = "resolve-findings";
  std::string provider;
  std::string repo;
  uint64_t pr = 0;
  std::vector<std::string> fingerprints;
};

// explain-finding: `finding` is kept as typed (literal JSON, `@path` or `@-`).
struct ExplainArgs {
  static constexpr std::string_view kName = "explain-finding";
  std::string finding;
  std::optional<std::filesystem::path> repo_root;
  std::optional<std::string> head_sha;
};

// mcp takes no arguments.
struct McpArgs {
  static constexpr std::string_view kName = "mcp";
};

// schema: the operation name is checked by the schema printer, not the parser.
struct SchemaArgs {
  static constexpr std::string_view kName = "schema";
  std::optional<std::string> operation;
};

// One alternative per subcommand, in the order of the help listing.
using ToolboxCommand = std::variant<LocalArgs, PrArgs, FileArgs, RulesArgs, FindingsArgs,
                                    ResolveArgs, ExplainArgs, McpArgs, SchemaArgs>;

struct Args {
  std::optional<ToolboxCommand> command;
  bool local = false;
  std::optional<std::string> base;
  std::optional<std::filesystem::path> repo_root;
  std::optional<std::string> label;
  std::optional<std::string> intent;
  std::optional<std::filesystem::path> intent_file;
  std::optional<std::string> provider;
  std::optional<std::string> repo;
  std::optional<uint64_t> pr;
  bool dry_run = false;
  bool json = false;
  std::optional<std::filesystem::path> json_out;
  std::vector<FailOn> fail_on;
  bool config_docs = false;
  bool config_json = false;
  bool schema = false;
};

// What the parser answers by itself: help or the version (status 0, text on
// standard output) or a refused command line (status 2, message on standard error).
struct ParserExit {
  int status = 0;
  std::string out;
  std::string err;
};

// Parses the process arguments without the program's own path. Never throws for
// bad input: every refusal is a ParserExit with status 2.
std::variant<Args, ParserExit> parse_args(const std::vector<std::string>& argv);

// "zentrivo {version}", what -V and --version print (without the line break).
std::string version_line();
// Whether the command line is -V or --version alone: start-up answers it before it
// builds anything else, which a run as short as printing a version would pay for.
bool asks_only_version(const std::vector<std::string>& argv);

}  // namespace zentrivo::cli
