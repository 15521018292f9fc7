// The process's environment variables. Callers: the settings read from the
// environment (config), the .env loader (bin/dotenv), the global excludes file's
// place (repo/excludes) and the log's NO_COLOR.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zentrivo::platform {

// Raw bytes of an environment variable (UTF-8 on Windows), or nullopt when unset.
std::optional<std::string> get_env(const std::string& name);
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);

// Sets each (name, value) of `vars` whose name the environment does not hold yet,
// even with an empty value; of a name given twice the first value is taken (on
// Windows names that differ only in letter case are one name). A name that no
// variable can have (empty, or holding "=") is passed over. Takes time linear in
// the environment and `vars`, where a set_env for each searched the whole
// environment every time: 44 s for 100,000 names. For start-up, before other
// threads read the environment. On Windows the process's environment block is
// written, which every reader here goes through (get_env, child processes,
// libcurl); the C runtime's copy behind getenv keeps what the process started with.
void add_missing_env(const std::vector<std::pair<std::string, std::string>>& vars);

}  // namespace zentrivo::platform
