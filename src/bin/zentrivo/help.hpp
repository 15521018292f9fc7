// Help pages and usage lines, rendered from the command tables. `-h` shows the
// short page (one line per option), `--help` the long one (paragraphs). Called by
// the parser when it answers a help request or refuses a command line.
#pragma once

#include <string>

#include "bin/zentrivo/command_table.hpp"

namespace zentrivo::cli {

// The whole help page of `command`, ending with "\n".
std::string render_help(const CommandSpec& command, bool long_form);

// "zentrivo review-pr [OPTIONS] --provider <PROVIDER> ..." (without "Usage: ").
std::string usage_line(const CommandSpec& command);

}  // namespace zentrivo::cli
