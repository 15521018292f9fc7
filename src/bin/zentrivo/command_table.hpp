// The command line as data: every command, option, value kind, constraint and
// help text in one place. The parser (args.cpp) builds CLI11 definitions from
// these tables and the help printer (help.cpp) renders them.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zentrivo::cli {

enum class ValueKind {
  Switch,      // no value
  Text,        // one value, valid UTF-8
  Path,        // one value, any bytes, need not exist
  Integer,     // one unsigned 64-bit decimal value
  FailOnList,  // repeatable; each value splits at "," into `FailOn` entries
  TextList,    // repeatable; each occurrence is one value, taken whole
};

struct OptionSpec {
  std::string_view name;        // "--base"
  std::string_view value_name;  // "BASE"; empty for a switch
  ValueKind kind = ValueKind::Switch;
  std::string_view help;  // shown by -h; may be empty
  // Paragraphs `--help` shows after the help text and a "." (empty: the help
  // text alone, without the ".").
  std::string_view more;
  bool required = false;

  bool takes_value() const { return kind != ValueKind::Switch; }
  bool repeatable() const { return kind == ValueKind::FailOnList || kind == ValueKind::TextList; }
  // The help text `--help` shows.
  std::string long_help() const;
  // "--base <BASE>" or "--local".
  std::string display() const;
};

struct PositionalSpec {
  std::string_view value_name;  // "OPERATION"
  std::string_view help;
};

// An option that must not appear with another (checked in both directions).
struct Conflict {
  std::string_view a;
  std::string_view b;
};

// An option that may appear only when another does.
struct Requirement {
  std::string_view option;
  std::string_view needs;
};

struct CommandSpec {
  std::string_view name;   // the subcommand's name; "zentrivo" for the program
  std::string_view about;  // shown by -h
  // Paragraphs `--help` shows after the about text and a "." (empty: the about
  // text alone). The program's own long description is `kLongAbout`.
  std::string_view more;
  std::span<const OptionSpec> options;
  const PositionalSpec* positional = nullptr;
  std::span<const Conflict> conflicts;
  std::span<const Requirement> requirements;

  const OptionSpec* find(std::string_view option_name) const;
};

inline constexpr std::string_view kProgramName = "zentrivo";
inline constexpr std::string_view kFailOnValue = "advisories";
inline constexpr std::string_view kFailOnHelp =
    "The dependency scan found a vulnerable version the PR adds";

// The program with its flat flags.
const CommandSpec& program_spec();
// The program's description under `--help`.
std::string_view program_long_about();
// The nine subcommands, in the order of the help listing (and of ToolboxCommand).
std::span<const CommandSpec> subcommand_specs();
const CommandSpec* find_subcommand(std::string_view name);

}  // namespace zentrivo::cli
