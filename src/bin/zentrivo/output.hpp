// Where results and messages go: standard output carries results only, standard
// error everything diagnostic. Also the two output settings the top level needs
// when a review ends empty, derived once from the parsed command line.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "bin/zentrivo/args.hpp"

namespace zentrivo::cli {

struct OutputSettings {
  // The run prints the readable block and has no `--fail-on` gate, so an empty
  // review may end quietly with status 0.
  bool quiet_when_empty = false;
  std::optional<std::filesystem::path> json_out;
};

OutputSettings output_settings(const Args& args);

// Writes all of `text` as given (no line break added) and flushes.
void write_stdout(std::string_view text);
void write_stderr(std::string_view text);

}  // namespace zentrivo::cli
