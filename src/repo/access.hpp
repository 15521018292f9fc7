// Checkout access: the one road from a repository-relative path text (in practice
// written by a model) to a file on disk, guaranteed to lie inside the checkout root
// and outside its .git directory, plus directory listing and file reading through
// that check. Called by the repository tools, the blast radius and repository search.
// Everything is read-only, synchronous and stateless.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentrivo::repo {

// Media and binary kinds (lower-case extensions) that the sparse clone leaves out of its
// working tree, in the order the clone builds its patterns from them.
inline constexpr std::array<std::string_view, 45> EXCLUDED_MEDIA_EXTENSIONS = {
    "png", "jpg", "jpeg", "gif",  "bmp",  "ico",   "webp", "tif", "tiff", "psd", "ai",    "mp4",
    "mov", "avi", "mkv",  "webm", "m4v",  "mp3",   "wav",  "ogg", "flac", "m4a", "zip",   "tar",
    "gz",  "tgz", "bz2",  "xz",   "7z",   "rar",   "pdf",  "exe", "dll",  "so",  "dylib", "bin",
    "dmg", "iso", "jar",  "wasm", "woff", "woff2", "ttf",  "otf", "eot"};

// The canonical path of `rel` under `root`. Throws zentrivo::Error when `rel` names the
// .git directory, is absolute, drive-relative or UNC, has a ".." component, names a
// device or an alternate data stream, does not exist, or resolves outside the root
// (symbolic links are followed only to find that out). Messages quote `rel` as given.
// A leading "/" is dropped, so "/src/a.rs" means "src/a.rs"; "", "." and "/" give the root.
std::filesystem::path resolve_path(const std::filesystem::path& root, std::string_view rel);

// The entries of directory `rel`: "name/" for a directory, "name" for anything else,
// a symbolic link as "name -> target", "name/ -> target" (a directory inside the root)
// or "name -> target (does not resolve inside the repository)"; .git entries left out;
// sorted byte-wise.
std::vector<std::string> list_dir(const std::filesystem::path& root, std::string_view rel);

// The whole text of file `rel`; an error "read {rel}" when it cannot be read or is not
// valid UTF-8.
std::string read_file(const std::filesystem::path& root, std::string_view rel);

// Lines `start`..`end` (1-based, inclusive) of file `rel` as "N: text" joined by "\n".
// `start` 0 or absent is 1; `end` absent or past the last line is the last line; a
// start past the last line, or an end before the start, gives empty text.
std::string read_lines(const std::filesystem::path& root, std::string_view rel,
                       std::optional<uint64_t> start, std::optional<uint64_t> end);

// The canonical form of `path` when it exists and lies under `canonical_root`
// (component-wise, so repo2 is not under repo); none otherwise, failures included.
std::optional<std::filesystem::path> canonical_inside(const std::filesystem::path& path,
                                                      const std::filesystem::path& canonical_root);

// The target stored in symbolic link `link` (not resolved) as displayable text, invalid
// sequences replaced; "?" when the link cannot be read.
std::string symlink_display(const std::filesystem::path& link);

// The message for a `rel` that could not be resolved: the excluded-media notice when its
// extension is one the clone leaves out, else "path not found: {rel}". Never touches disk.
std::string check_excluded_media(std::string_view rel);

// `path` relative to `base` with "/" separators, displayable (invalid sequences
// replaced); the whole path when it does not lie under `base`.
std::string display_relative(const std::filesystem::path& path, const std::filesystem::path& base);

}  // namespace zentrivo::repo
