// The `.env` file: found from the current directory upward and loaded into the
// process environment before anything reads a setting. Called once at start-up.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zentrivo::cli {

using DotenvVars = std::vector<std::pair<std::string, std::string>>;

// Why a `.env` cannot be read: the 1-based line of the setting at fault and what is
// wrong with it. The line's text is never quoted: it may hold a key.
struct DotenvFault {
  size_t line = 0;
  std::string why;
  bool operator==(const DotenvFault&) const = default;
};

// Parses `.env` content: NAME=value lines, blank lines and "#" comments, an
// optional "export " prefix, values bare (an inline comment starts at " #"),
// 'single-quoted' (literal) or "double-quoted" (\n \t \r \" \\ \$ escapes; may
// span lines). Any malformed line makes the whole file a DotenvFault: a file loads
// whole or not at all.
std::variant<DotenvVars, DotenvFault> parse_dotenv(std::string_view content);

// The first regular file named ".env" in `start` or one of its ancestors. A ".env"
// met on the way that is no regular file (a directory, a FIFO, a device; a link is
// judged by what it leads to) is passed over without being opened, and, when
// `skipped` is given, one warning saying so is added to it.
std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start,
                                                 std::vector<std::string>* skipped = nullptr);

// Whether git tracks the `.env` at `file`. A repository's content may not set
// endpoints, secrets or paths, and a committed `.env` is repository content.
struct DotenvTracking {
  enum class State { Untracked, Tracked, Unknown } state = State::Untracked;
  std::string why;  // Unknown: what git said, or why it could not run
};
// Outside any work tree (no ".git" in the file's directory or above) git is not
// run at all. Inside one, `git ls-files --error-unmatch` answers, run in the file's
// directory with the variables that would point it at another repository or read
// the path otherwise removed; an answer that is neither yes nor no is Unknown.
DotenvTracking dotenv_tracking(const std::filesystem::path& file);

// Finds and loads `.env`, setting only variables that are not already present
// (even when present and empty), in time linear in the file and the environment.
// Start-up always goes on; the warnings to log are returned (the log is installed
// after this, as `.env` may set NO_COLOR): a ".env" that is no file (passed over),
// a file git tracks or may track (not loaded), a file that cannot be read or parsed
// (not loaded). Empty when there is no file or it loaded.
std::vector<std::string> load_dotenv();

}  // namespace zentrivo::cli
