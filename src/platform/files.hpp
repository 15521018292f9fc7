// Whole-file reads shared by the command line and the engine.
#pragma once

#include <filesystem>
#include <string>

namespace zentrivo::files {

// The file's bytes; throws zentrivo::Error with the OS message.
std::string read_bytes(const std::filesystem::path& path);
// The file as UTF-8 text; invalid UTF-8 is an error like an unreadable file.
std::string read_utf8(const std::filesystem::path& path);

}  // namespace zentrivo::files
