// The documented settings table: one static table of the environment variables
// `Config::from_env` reads, rendered as markdown (`--config-docs`) and as JSON
// (`--config-json`, from which the TypeScript and Python clients generate their
// typed options). Plain data; never reads the environment, a file or the network.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zentrivo::config_spec {

enum class SpecKind { Str, Bool, Int, Float, Globs, Path, Secret };

struct EnvVarSpec {
  std::string_view name;
  std::span<const std::string_view> aliases;     // older names still read
  std::optional<std::string_view> default_text;  // as documented
  SpecKind kind;
  std::string_view doc;
};

// The 63 rows, in documentation order.
std::span<const EnvVarSpec> rows();

std::string_view kind_name(SpecKind k);

// "PR_BODY_MAX_CHARS" -> "prBodyMaxChars".
std::string camel_case_env(std::string_view name);

// The markdown table `--config-docs` prints; it already ends with a line break, so
// it is printed unchanged.
std::string docs_table();
// The indented JSON document `--config-json` prints, without a final line break;
// the caller prints it followed by one "\n".
std::string settings_json();

}  // namespace zentrivo::config_spec
