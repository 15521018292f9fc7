#include "bin/zentrivo/args.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <map>
#include <stdexcept>

#include "bin/zentrivo/command_table.hpp"
#include "bin/zentrivo/help.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "platform/paths.hpp"

namespace zentrivo::cli {

namespace {

namespace fs = std::filesystem;

// A refused command line; parse_args adds the usage line of the command in scope.
struct UsageError {
  std::string message;
};

ParserExit usage_exit(const std::string& message, const CommandSpec& scope) {
  // Values echoed in messages may be arbitrary bytes; the terminal gets valid text.
  return {2, "",
          text::lossy_utf8("error: " + message + "\n\nUsage: " + usage_line(scope) +
                           "\n\nFor more information, try '--help'.\n")};
}

bool looks_like_option(std::string_view arg) {
  return arg.size() > 1 && arg.front() == '-';
}

bool is_help_or_version(std::string_view arg, const CommandSpec* scope) {
  if (arg == "-h" || arg == "--help") return true;
  return scope == &program_spec() && (arg == "-V" || arg == "--version");
}

constexpr std::string_view kWriteAfter = ": write it after the subcommand name";

[[noreturn]] void unexpected(std::string_view arg, const CommandSpec* scope) {
  std::string message = "unexpected argument '" + std::string(arg) + "' found";
  std::string_view name = arg.substr(0, arg.find('='));
  if (scope != &program_spec()) {
    if (name == "--version" || name == "-V")
      message += " (it is an option of " + std::string(kProgramName) +
                 " itself: write it before the subcommand name)";
    else if (program_spec().find(name))
      message += " (it is a flat flag, which no subcommand takes)";
  } else if (looks_like_option(name)) {
    std::string owners;
    for (const auto& command : subcommand_specs()) {
      if (!command.find(name)) continue;
      if (!owners.empty()) owners += ", ";
      owners += command.name;
    }
    if (!owners.empty())
      message += " (it is an option of " + owners + std::string(kWriteAfter) + ")";
  }
  throw UsageError{message};
}

// The flags that print a document (the settings JSON or table, the review output's
// schema) are answered before the main body looks at a subcommand, so written before
// one they are never dropped.
bool answered_before_the_subcommand(std::string_view flag) {
  return flag == "--config-json" || flag == "--config-docs" || flag == "--schema";
}

// Any other flat flag before a subcommand name: the subcommand reads only its own
// options, so the flag would be dropped without a word (a `--fail-on` gate that never
// trips).
[[noreturn]] void flat_flag_before(std::string_view flag, const CommandSpec& sub) {
  std::string message = "the argument '" + std::string(flag) + "' comes before the subcommand '" +
                        std::string(sub.name) + "'";
  message += sub.find(flag) ? std::string(kWriteAfter) : ", which takes no such option";
  throw UsageError{message};
}

// CLI11 differs from what this command line promises in a few places, all about
// how an argument is matched: it takes the next argument as a value even when
// that is another option (`--label --staged` would silently swallow the switch),
// it accepts `--switch=value`, it refuses `--opt=` while accepting `--opt ""`, and
// it checks required options before unknown ones. This pass settles those cases,
// refuses repeated options, unknown names and extra positional values, and hands
// CLI11 an argument list where every value follows its option separately.
std::vector<std::string> normalise(const std::vector<std::string>& argv,
                                   const CommandSpec*& scope) {
  std::vector<std::string> out;
  std::map<std::string_view, int> seen;
  std::string_view first_flat;  // the first flat flag a subcommand would drop
  size_t positionals = 0;
  bool positional_only = false;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (!positional_only && arg == "--") {
      positional_only = true;
      out.push_back(arg);
      continue;
    }
    if (!positional_only && is_help_or_version(arg, scope)) {
      out.push_back(arg);
      continue;
    }
    if (!positional_only && arg.size() > 2 && arg.starts_with("--")) {
      size_t eq = arg.find('=');
      std::string_view name = std::string_view(arg).substr(0, eq);
      const OptionSpec* option = scope->find(name);
      if (!option) unexpected(arg, scope);
      if (scope == &program_spec() && first_flat.empty() &&
          !answered_before_the_subcommand(option->name))
        first_flat = option->name;
      if (!option->repeatable() && ++seen[option->name] > 1)
        throw UsageError{"the argument '" + option->display() + "' cannot be used multiple times"};
      if (!option->takes_value()) {
        if (eq != std::string::npos)
          throw UsageError{"unexpected value '" + arg.substr(eq + 1) + "' for '" +
                           std::string(name) + "': it is a switch and takes no value"};
        out.push_back(arg);
        continue;
      }
      out.emplace_back(name);
      if (eq != std::string::npos) {
        out.push_back(arg.substr(eq + 1));
        continue;
      }
      if (i + 1 >= argv.size() || looks_like_option(argv[i + 1]))
        throw UsageError{"a value is required for '" + option->display() +
                         "' but none was supplied (write " + std::string(name) +
                         "=VALUE for a value that starts with '-')"};
      out.push_back(argv[++i]);
      continue;
    }
    if (!positional_only && looks_like_option(arg)) unexpected(arg, scope);
    // A plain word: the subcommand's name, or a positional value.
    if (scope == &program_spec()) {
      const CommandSpec* sub = positional_only ? nullptr : find_subcommand(arg);
      if (!sub) {
        if (positional_only) unexpected(arg, scope);
        throw UsageError{"unrecognized subcommand '" + arg + "'"};
      }
      scope = sub;
      if (!first_flat.empty()) flat_flag_before(first_flat, *sub);
      seen.clear();
    } else if (!scope->positional || ++positionals > 1) {
      unexpected(arg, scope);
    }
    out.push_back(arg);
  }
  return out;
}

void define(CLI::App& app, const CommandSpec& command) {
  for (const auto& o : command.options) {
    CLI::Option* opt =
        o.takes_value() ? app.add_option(std::string(o.name)) : app.add_flag(std::string(o.name));
    if (o.takes_value()) {
      // One value per occurrence; repeats were settled before CLI11 runs.
      opt->expected(1);
      opt->multi_option_policy(o.repeatable() ? CLI::MultiOptionPolicy::TakeAll
                                              : CLI::MultiOptionPolicy::TakeLast);
    }
    if (o.required) opt->required();
  }
  for (const auto& c : command.conflicts)
    app.get_option(std::string(c.a))->excludes(app.get_option(std::string(c.b)));
  for (const auto& r : command.requirements)
    app.get_option(std::string(r.option))->needs(app.get_option(std::string(r.needs)));
  if (command.positional) app.add_option(std::string(command.positional->value_name));
}

// Reads one command's parsed values by option name, converting them by kind.
class Reader {
 public:
  Reader(const CLI::App& app, const CommandSpec& command) : app_(app), spec_(command) {}

  bool flag(std::string_view name) const { return option(name)->count() > 0; }

  std::optional<std::string> text(std::string_view name) const {
    auto raw = single(name);
    if (raw && !text::is_valid_utf8(*raw))
      throw UsageError{"invalid value '" + *raw + "' for '" + display(name) + "': not valid UTF-8"};
    return raw;
  }
  std::string required_text(std::string_view name) const { return text(name).value_or(""); }

  std::optional<fs::path> path(std::string_view name) const {
    auto raw = single(name);
    if (!raw) return std::nullopt;
    return platform::path_from_utf8(*raw);
  }

  std::optional<uint64_t> integer(std::string_view name) const {
    auto raw = single(name);
    if (!raw) return std::nullopt;
    uint64_t value = 0;
    const char* end = raw->data() + raw->size();
    bool digits = !raw->empty() && std::all_of(raw->begin(), raw->end(),
                                               [](char c) { return c >= '0' && c <= '9'; });
    auto [ptr, ec] = std::from_chars(raw->data(), end, value);
    if (!digits || ec != std::errc() || ptr != end)
      throw UsageError{"invalid value '" + *raw + "' for '" + display(name) +
                       "': expected a decimal number from 0 to 18446744073709551615"};
    return value;
  }
  uint64_t required_integer(std::string_view name) const { return integer(name).value_or(0); }

  std::vector<std::string> texts(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& raw : option(name)->results()) {
      if (!text::is_valid_utf8(raw))
        throw UsageError{"invalid value '" + raw + "' for '" + display(name) +
                         "': not valid UTF-8"};
      out.push_back(raw);
    }
    return out;
  }

  // Each value splits at "," (no trimming); every piece must be a known condition.
  std::vector<FailOn> fail_on(std::string_view name) const {
    std::vector<FailOn> out;
    for (const auto& raw : option(name)->results()) {
      size_t start = 0;
      while (true) {
        size_t comma = raw.find(',', start);
        std::string piece =
            raw.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (piece != kFailOnValue)
          throw UsageError{"invalid value '" + piece + "' for '" + display(name) +
                           "'\n  [possible values: " + std::string(kFailOnValue) + "]"};
        out.push_back(FailOn::Advisories);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    }
    return out;
  }

 private:
  const CLI::Option* option(std::string_view name) const {
    return app_.get_option(std::string(name));
  }
  std::optional<std::string> single(std::string_view name) const {
    const auto& results = option(name)->results();
    if (results.empty()) return std::nullopt;
    return results.back();
  }
  std::string display(std::string_view name) const {
    if (const OptionSpec* o = spec_.find(name)) return o->display();
    return std::string(name);  // the positional
  }

  const CLI::App& app_;
  const CommandSpec& spec_;
};

// Reads a subcommand's values by its name, so the order of the command table and
// of `ToolboxCommand` may differ without misrouting a command.
ToolboxCommand read_command(std::string_view name, const Reader& r) {
  if (name == LocalArgs::kName)
    return LocalArgs{r.text("--base"),        r.flag("--staged"),   r.flag("--working-tree"),
                     r.path("--repo-root"),   r.text("--label"),    r.text("--intent"),
                     r.path("--intent-file"), r.path("--json-out"), r.flag("--human")};
  if (name == PrArgs::kName)
    return PrArgs{r.required_text("--provider"),
                  r.required_text("--repo"),
                  r.required_integer("--pr"),
                  r.flag("--post"),
                  r.flag("--dry-run"),
                  r.path("--json-out"),
                  r.flag("--human"),
                  r.fail_on("--fail-on")};
  if (name == FileArgs::kName)
    return FileArgs{r.required_text("--path"), r.path("--repo-root"), r.text("--provider"),
                    r.text("--repo"),          r.integer("--pr"),     r.flag("--human")};
  if (name == RulesArgs::kName)
    return RulesArgs{r.path("--repo-root"), r.text("--provider"), r.text("--repo"),
                     r.integer("--pr")};
  if (name == FindingsArgs::kName)
    return FindingsArgs{r.required_text("--provider"), r.required_text("--repo"),
                        r.required_integer("--pr")};
  if (name == ResolveArgs::kName)
    return ResolveArgs{r.required_text("--provider"), r.required_text("--repo"),
                       r.required_integer("--pr"), r.texts("--fingerprint")};
  if (name == ExplainArgs::kName)
    return ExplainArgs{r.required_text("--finding"), r.path("--repo-root"), r.text("--head-sha")};
  if (name == McpArgs::kName) return McpArgs{};
  if (name == SchemaArgs::kName) return SchemaArgs{r.text("OPERATION")};
  throw std::logic_error("no reader for subcommand " + std::string(name));
}

Args read_flat(const Reader& r) {
  Args a;
  a.local = r.flag("--local");
  a.base = r.text("--base");
  a.repo_root = r.path("--repo-root");
  a.label = r.text("--label");
  a.intent = r.text("--intent");
  a.intent_file = r.path("--intent-file");
  a.provider = r.text("--provider");
  a.repo = r.text("--repo");
  a.pr = r.integer("--pr");
  a.dry_run = r.flag("--dry-run");
  a.json = r.flag("--json");
  a.json_out = r.path("--json-out");
  a.fail_on = r.fail_on("--fail-on");
  a.config_docs = r.flag("--config-docs");
  a.config_json = r.flag("--config-json");
  a.schema = r.flag("--schema");
  return a;
}

}  // namespace

std::string version_line() {
  return std::string(kProgramName) + " " + std::string(kVersion);
}

bool asks_only_version(const std::vector<std::string>& argv) {
  return argv.size() == 1 && (argv[0] == "-V" || argv[0] == "--version");
}

std::variant<Args, ParserExit> parse_args(const std::vector<std::string>& argv) {
  const CommandSpec* scope = &program_spec();
  try {
    std::vector<std::string> args = normalise(argv, scope);

    CLI::App app(std::string(program_spec().about), std::string(kProgramName));
    // -h and --help answer with different pages; CLI11 tells them apart by the
    // exception it throws. Set before the subcommands, which inherit them.
    app.set_help_flag("-h");
    app.set_help_all_flag("--help");
    app.set_version_flag("-V,--version", version_line());
    app.require_subcommand(0, 1);
    define(app, program_spec());
    std::vector<CLI::App*> subs;
    for (const auto& command : subcommand_specs()) {
      CLI::App* sub = app.add_subcommand(std::string(command.name));
      define(*sub, command);
      subs.push_back(sub);
    }

    auto selected = [&]() -> std::pair<size_t, const CommandSpec*> {
      for (size_t i = 0; i < subs.size(); ++i)
        if (subs[i]->parsed()) return {i, &subcommand_specs()[i]};
      return {subs.size(), &program_spec()};
    };

    std::reverse(args.begin(), args.end());  // CLI11 consumes the vector from its back
    try {
      app.parse(args);
    } catch (const CLI::CallForHelp&) {
      return ParserExit{0, render_help(*selected().second, false), ""};
    } catch (const CLI::CallForAllHelp&) {
      return ParserExit{0, render_help(*selected().second, true), ""};
    } catch (const CLI::CallForVersion& v) {
      return ParserExit{0, std::string(v.what()) + "\n", ""};
    } catch (const CLI::ParseError& e) {
      scope = selected().second;
      throw UsageError{e.what()};
    }

    auto [index, command] = selected();
    scope = &program_spec();
    Args parsed = read_flat(Reader(app, program_spec()));
    scope = command;
    if (index < subs.size())
      parsed.command = read_command(command->name, Reader(*subs[index], *command));
    return parsed;
  } catch (const UsageError& e) {
    return usage_exit(e.message, *scope);
  }
}

}  // namespace zentrivo::cli
