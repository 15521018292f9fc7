// The documented settings table: what `--config-docs` and `--config-json` print.
// Pure data plus its two renderings; never reads the environment.
#pragma once

#include <string>

namespace zentrivo::config_spec {

// The text `--config-docs` prints (without a trailing newline of its own).
std::string docs_table();
// The indented JSON `--config-json` prints.
std::string settings_json();

}  // namespace zentrivo::config_spec
