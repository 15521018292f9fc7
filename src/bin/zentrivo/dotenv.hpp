// The `.env` file: found from the current directory upward and loaded into the
// process environment before anything reads a setting. Called once at start-up.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentrivo::cli {

// Parses `.env` content: NAME=value lines, blank lines and "#" comments, an
// optional "export " prefix, values bare (an inline comment starts at " #"),
// 'single-quoted' (literal) or "double-quoted" (\n \t \r \" \\ \$ escapes; may
// span lines). Returns nullopt when any line is malformed: a file loads whole
// or not at all.
std::optional<std::vector<std::pair<std::string, std::string>>> parse_dotenv(
    std::string_view content);

// The first regular file named ".env" in `start` or one of its ancestors.
std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start);

// Finds and loads `.env`, setting only variables that are not already present
// (even when present and empty). Every failure is silent: start-up goes on.
void load_dotenv();

}  // namespace zentrivo::cli
