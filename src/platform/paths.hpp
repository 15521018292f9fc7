// Text and file-system paths: the one pair of conversions between the program's text
// (UTF-8) and std::filesystem::path, and a path's form for messages. Everything that
// turns text into a path (arguments, settings, git's output, a diff's file names,
// directory entries) or a path into text comes through here: on Windows a path made
// from a narrow string is read in the ANSI code page, so "répo" would become "rÃ©po".
// The Windows build refuses a library that makes one (cmake/check-narrow-paths.cmake).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zentrivo::platform {

// The path that UTF-8 `text` names: on Windows through UTF-16 (a sequence that is not
// UTF-8 becomes U+FFFD), elsewhere the bytes as they are.
std::filesystem::path path_from_utf8(std::string_view text);
// The path's text: on Windows UTF-16 made UTF-8 (an unpaired surrogate becomes
// U+FFFD), elsewhere its bytes as they are; path_from_utf8 of it is the same path.
std::string path_to_utf8(const std::filesystem::path& path);
// The same in the generic form, every separator a "/" (on Windows a "\\" too).
std::string generic_path_to_utf8(const std::filesystem::path& path);
// The path as a message shows it: valid UTF-8 (elsewhere than Windows, bytes that are
// not UTF-8 replaced), without the Windows API's \\?\ long-path prefix.
std::string display_path(const std::filesystem::path& path);

}  // namespace zentrivo::platform
