/*
 * Converts between UTF-8 text and file-system paths, with one set of functions for Windows, going
 * through UTF-16, and one for other systems, passing bytes through. Only the display form may lose
 * information, so it is for messages, not for reopening a file.
 */
#include "platform/paths.hpp"

#ifdef _WIN32
#include "platform/utf16.hpp"
#else
#include "core/text.hpp"
#endif

namespace zentrivo::platform {

namespace fs = std::filesystem;

#ifdef _WIN32

fs::path path_from_utf8(std::string_view text) {
  return fs::path(widen(text));
}

std::string path_to_utf8(const fs::path& path) {
  return narrow(path.native());
}

std::string generic_path_to_utf8(const fs::path& path) {
  return narrow(path.generic_wstring());
}

std::string display_path(const fs::path& path) {
  std::wstring_view w = path.native();
  // The long-path prefixes of the API are no part of what a user typed.
  if (w.starts_with(LR"(\\?\UNC\)")) return "\\\\" + narrow(w.substr(8));
  if (w.starts_with(LR"(\\?\)")) return narrow(w.substr(4));
  return narrow(w);
}

#else

fs::path path_from_utf8(std::string_view text) {
  return fs::path(text);
}

std::string path_to_utf8(const fs::path& path) {
  return path.native();
}

std::string generic_path_to_utf8(const fs::path& path) {
  return path.generic_string();
}

std::string display_path(const fs::path& path) {
  return text::lossy_utf8(path.native());
}

#endif

}  // namespace zentrivo::platform
