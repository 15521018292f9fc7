// The process's environment variables. Callers: the settings read from the
// environment (config), the .env loader (bin/dotenv), the global excludes file's
// place (repo/excludes) and the log's NO_COLOR.
#pragma once

#include <optional>
#include <string>

namespace zentrivo::platform {

// Raw bytes of an environment variable (UTF-8 on Windows), or nullopt when unset.
std::optional<std::string> get_env(const std::string& name);
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);

}  // namespace zentrivo::platform
