// Whole-file reads shared by the command line and the engine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/platform.hpp"

namespace zentrivo::files {

// The file's bytes; throws zentrivo::Error with the OS message.
std::string read_bytes(const std::filesystem::path& path);
// The file as UTF-8 text; invalid UTF-8 is an error like an unreadable file.
std::string read_utf8(const std::filesystem::path& path);

// The most a file that the user names as text input may hold: the extra system
// prompt file, an intent file, an option's @path.
inline constexpr uint64_t kMaxNamedTextBytes = uint64_t{1} << 20;
// Reads a file the user named as UTF-8 text into `out`. Links are followed, but only
// a regular file of at most `max_bytes` is read, so /dev/zero or a FIFO can neither
// hang the run nor fill its memory. `error` is always set when not Ok; text that is
// not valid UTF-8 is Failed.
platform::FileRead read_named_text(const std::filesystem::path& path, std::string& out,
                                   uint64_t max_bytes = kMaxNamedTextBytes);
// The same; throws zentrivo::Error holding the reason.
std::string read_named_text(const std::filesystem::path& path);

}  // namespace zentrivo::files
