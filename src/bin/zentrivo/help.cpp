/*
 * Builds help pages and usage lines as plain strings from a command's table entry, so a change to
 * the table shows up here without further edits. render_help joins the about text, the usage line
 * and the sections; options first become rows holding both a short and a long text, and one of two
 * listing functions then picks which to print. Nothing is written out or kept between calls.
 */
#include "bin/zentrivo/help.hpp"

#include <algorithm>
#include <vector>

namespace zentrivo::cli {

namespace {

// Compares addresses, not names: a copy of the program's spec would be treated as a subcommand.
bool is_program(const CommandSpec& command) {
  return &command == &program_spec();
}

// One row of an option listing: "  -h, --help" / "      --base <BASE>" and its texts.
struct Row {
  std::string left;
  std::string short_text;
  std::string long_text;
};

// Decides whether the -h row points to --help. A FailOnList option counts even without longer text
// of its own, because option_rows gives it a fuller value list on the long page.
bool has_long_texts(const CommandSpec& command) {
  if (is_program(command) || !command.more.empty()) return true;
  return std::any_of(command.options.begin(), command.options.end(), [](const OptionSpec& o) {
    return !o.more.empty() || o.kind == ValueKind::FailOnList;
  });
}

std::vector<Row> option_rows(const CommandSpec& command) {
  std::vector<Row> rows;
  for (const auto& o : command.options) {
    // Six spaces are the width of "  -h, ", so long names line up under --help.
    Row r{"      " + o.display(), std::string(o.help), o.long_help()};
    if (o.kind == ValueKind::FailOnList) {
      // The separator is left out when the option has no help text, so the text never starts with
      // a blank.
      r.short_text += std::string(r.short_text.empty() ? "" : " ") +
                      "[possible values: " + std::string(kFailOnValue) + "]";
      r.long_text += std::string(r.long_text.empty() ? "" : "\n\n") + "Possible values:\n- " +
                     std::string(kFailOnValue) + ": " + std::string(kFailOnHelp);
    }
    rows.push_back(std::move(r));
  }
  if (has_long_texts(command)) {
    rows.push_back({"  -h, --help", "Print help (see more with '--help')",
                    "Print help (see a summary with '-h')"});
  } else {
    rows.push_back({"  -h, --help", "Print help", "Print help"});
  }
  if (is_program(command)) rows.push_back({"  -V, --version", "Print version", "Print version"});
  return rows;
}

// Every line of `text` indented by `indent`; blank lines stay empty.
std::string indent_lines(std::string_view text, std::string_view indent) {
  std::string out;
  size_t start = 0;
  // The <= gives the empty piece after a final line break its own pass: "a\n" yields the indented
  // "a" and then an empty line, and empty text yields one empty line.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty()) out.append(indent).append(line);
    out += '\n';
    start = end + 1;
  }
  return out;
}

// Rows with their texts in one aligned column after the widest left part.
std::string short_listing(const std::vector<Row>& rows) {
  size_t width = 0;
  for (const auto& r : rows) width = std::max(width, r.left.size());
  std::string out;
  for (const auto& r : rows) {
    out += r.left;
    // Cannot wrap below zero, since width is the largest left size. With only the -h row (12
    // bytes) and the -V row (15), the gaps are 5 and 2 spaces.
    if (!r.short_text.empty()) out += std::string(width - r.left.size() + 2, ' ') + r.short_text;
    out += '\n';
  }
  return out;
}

// Rows with their texts as indented paragraphs below, a blank line between rows.
std::string long_listing(const std::vector<Row>& rows) {
  std::string out;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) out += '\n';
    out += rows[i].left + '\n';
    if (!rows[i].long_text.empty()) out += indent_lines(rows[i].long_text, std::string(10, ' '));
  }
  return out;
}

std::string about_text(const CommandSpec& command, bool long_form) {
  if (!long_form) return std::string(command.about);
  if (is_program(command)) return std::string(program_long_about());
  if (command.more.empty()) return std::string(command.about);
  // The full stop is added here, so an about text with more behind it must not end in one.
  return std::string(command.about) + ".\n\n" + std::string(command.more);
}

}  // namespace

std::string usage_line(const CommandSpec& command) {
  std::string out(kProgramName);
  if (!is_program(command)) out += " " + std::string(command.name);
  // The built-in help row does not count: a command whose options are all required shows no
  // [OPTIONS].
  bool optional = std::any_of(command.options.begin(), command.options.end(),
                              [](const OptionSpec& o) { return !o.required; });
  if (optional) out += " [OPTIONS]";
  for (const auto& o : command.options)
    if (o.required) out += " " + o.display();
  if (command.positional) out += " [" + std::string(command.positional->value_name) + "]";
  if (is_program(command)) out += " [COMMAND]";
  return out;
}

std::string render_help(const CommandSpec& command, bool long_form) {
  std::string out = about_text(command, long_form) + "\n\nUsage: " + usage_line(command) + "\n";

  if (is_program(command)) {
    std::vector<Row> commands;
    for (const auto& c : subcommand_specs())
      commands.push_back({"  " + std::string(c.name), std::string(c.about), std::string(c.about)});
    // Commands stay one per line on the long page too, so the long text of these rows goes unused.
    out += "\nCommands:\n" + short_listing(commands);
  }
  if (command.positional) {
    std::vector<Row> args{{"  [" + std::string(command.positional->value_name) + "]",
                           std::string(command.positional->help),
                           std::string(command.positional->help)}};
    out += "\nArguments:\n" + (long_form ? long_listing(args) : short_listing(args));
  }
  auto rows = option_rows(command);
  out += "\nOptions:\n" + (long_form ? long_listing(rows) : short_listing(rows));
  return out;
}

}  // namespace zentrivo::cli
