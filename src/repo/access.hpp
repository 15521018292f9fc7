// Checkout access: the one road from a repository-relative path text (written by a
// model, or taken from a diff or a caller) to a file on disk, guaranteed to lie inside
// the checkout root and outside its .git directory, plus directory listing and file
// reading through that check. Called by the repository tools, the blast radius,
// repository search, the change map's working-tree reads and the whole-file review.
// Everything is read-only, synchronous and stateless.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/numbered_lines.hpp"

namespace zentrivo::repo {

// Media and binary kinds (lower-case extensions) that the sparse clone leaves out of its
// working tree, in the order the clone builds its patterns from them.
inline constexpr std::array<std::string_view, 45> EXCLUDED_MEDIA_EXTENSIONS = {
    "png", "jpg", "jpeg", "gif",  "bmp",  "ico",   "webp", "tif", "tiff", "psd", "ai",    "mp4",
    "mov", "avi", "mkv",  "webm", "m4v",  "mp3",   "wav",  "ogg", "flac", "m4a", "zip",   "tar",
    "gz",  "tgz", "bz2",  "xz",   "7z",   "rar",   "pdf",  "exe", "dll",  "so",  "dylib", "bin",
    "dmg", "iso", "jar",  "wasm", "woff", "woff2", "ttf",  "otf", "eot"};

// The canonical path of `rel` under `root`. Throws zentrivo::Error when `rel` names the
// .git directory, is absolute, drive-relative or UNC, has a ".." component, holds a
// NUL, names a device or an alternate data stream (on Windows, where those exist),
// does not exist, or resolves outside the root
// (symbolic links are followed only to find that out). Messages quote `rel` as given.
// A leading "/" is dropped, so "/src/a.rs" means "src/a.rs"; "", "." and "/" give the root.
std::filesystem::path resolve_path(const std::filesystem::path& root, std::string_view rel);

// What `resolve_path` came to, for callers that turn each refusal into an outcome of
// their own instead of an error.
struct Resolution {
  enum Kind {
    Resolved,
    GitDirectory,  // names .git, or leads into it through a link
    Escapes,       // climbs out by its form, or leads out through a link
    Device,        // names a Windows device or data stream, or holds a NUL
    NoRoot,        // the root cannot be canonicalised
    NotFound,      // nothing there (a dangling link or a link loop included)
  } kind = NotFound;
  std::filesystem::path path;  // Resolved: the canonical target
  std::filesystem::path root;  // the canonical root, when it could be made
  std::string message;         // a refusal: the message `resolve_path` throws
  std::error_code cause;       // NoRoot, NotFound: the operating-system error
};
// `resolve_path` without the throw.
Resolution try_resolve_path(const std::filesystem::path& root, std::string_view rel);
// The refusal `resolve_path` gives `rel` from its text alone (a .git component, a
// climbing, drive or UNC form, a NUL, a Windows device or data-stream name); none when
// the text may go on to the disk. Never touches disk.
std::optional<Resolution> refuse_by_form(std::string_view rel);

// The entries of directory `rel`: "name/" for a directory, "name" for anything else,
// a symbolic link as "name -> target", "name/ -> target" (a directory inside the root)
// or "name -> target (does not resolve inside the repository)"; .git entries left out;
// sorted byte-wise.
std::vector<std::string> list_dir(const std::filesystem::path& root, std::string_view rel);

// The whole text of regular file `rel`; an error "read {rel}" when it cannot be read,
// is not a regular file, holds more than `max_bytes` or is not valid UTF-8.
std::string read_file(const std::filesystem::path& root, std::string_view rel,
                      uint64_t max_bytes = UINT64_MAX);

// Lines `start`..`end` (1-based, inclusive) of file `rel` as "N: text" joined by "\n",
// at most `max_chars` characters of it. `start` 0 or absent is 1; `end` absent or past
// the last line is the last line; a start past the last line, or an end before the
// start, gives empty text. An error "read {rel}" as read_file gives it.
std::string read_lines(const std::filesystem::path& root, std::string_view rel,
                       std::optional<uint64_t> start, std::optional<uint64_t> end,
                       size_t max_chars = SIZE_MAX);

// The lines of the regular file at `path` (already resolved; a final link is not
// followed), numbered and kept as read_lines keeps them. The file is read a piece at
// a time up to the point where the text is complete (its last line or the budget),
// so a large file costs what is kept; bytes past that point are never read, nor
// checked as UTF-8. Throws zentrivo::Error with the reason alone ("is a directory",
// the OS message, "stream did not contain valid UTF-8").
text::NumberedLines number_file_lines(const std::filesystem::path& path,
                                      std::optional<uint64_t> start, std::optional<uint64_t> end,
                                      size_t max_chars);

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
