#include "repo/access.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "core/error.hpp"
#include "core/text.hpp"
#include "platform/confine.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace zentrivo::repo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kGitRefusal = "the repository's .git directory is not readable";
constexpr std::string_view kOutsideReason = "does not resolve inside the repository";

using platform::is_git_name;
using text::ascii_iequals;

// Components of a caller's path text split at either slash: a backslash separates on
// Windows, so the refusals below treat it as one everywhere.
std::vector<std::string_view> split_both_slashes(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (pos <= s.size()) {
    size_t next = s.find_first_of("/\\", pos);
    if (next == std::string_view::npos) next = s.size();
    parts.push_back(s.substr(pos, next - pos));
    pos = next + 1;
  }
  return parts;
}

#ifdef _WIN32
// Windows opens a device, not a file, for these names whatever the extension or the
// trailing spaces ("nul.txt", "COM1 .c"); elsewhere they are ordinary file names.
bool is_device_name(std::string_view component) {
  std::string_view stem = component.substr(0, component.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  for (std::string_view dev : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (ascii_iequals(stem, dev)) return true;
  for (std::string_view port : {"COM", "LPT"}) {
    if (stem.size() < 4 || !ascii_iequals(stem.substr(0, 3), port)) continue;
    std::string_view num = stem.substr(3);
    if (num.size() == 1 && num[0] >= '0' && num[0] <= '9') return true;
    // Superscript one, two and three (U+00B9, U+00B2, U+00B3) count as digits there.
    if (num == "\xC2\xB9" || num == "\xC2\xB2" || num == "\xC2\xB3") return true;
  }
  return false;
}
#endif

bool has_drive_prefix(std::string_view s) {
  return s.size() >= 2 && s[1] == ':' &&
         ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

Resolution refused(Resolution::Kind kind, std::string message, std::error_code cause = {}) {
  Resolution r;
  r.kind = kind;
  r.message = std::move(message);
  r.cause = cause;
  return r;
}

Resolution escape(std::string_view rel) {
  return refused(Resolution::Escapes, fmt::format("path escapes the repository: {}", rel));
}

Resolution git_refusal(std::string_view rel) {
  return refused(Resolution::GitDirectory, fmt::format("{}: {}", kGitRefusal, rel));
}

// The forms that could leave the root or reach something other than a plain file on
// some platform, refused before the file system is touched. `rest` is the path with
// its leading "/" already removed.
std::optional<Resolution> refuse_unsafe_forms(std::string_view rel, std::string_view rest) {
  // "\\server\share", "\\?\C:\x", "\x" (root of the current drive), "C:\x", "C:x".
  if (rest.starts_with('\\') || has_drive_prefix(rest)) return escape(rel);
  const auto parts = split_both_slashes(rest);
  for (std::string_view part : parts)
    if (part == "..") return escape(rel);
  for (std::string_view part : parts) {
    // A NUL would cut the path short on any system.
    bool refuse = part.find('\0') != std::string_view::npos;
#ifdef _WIN32
    // "file:stream", "file::$DATA" open an alternate data stream of "file".
    refuse = refuse || part.find(':') != std::string_view::npos || is_device_name(part);
#endif
    if (refuse)
      return refused(Resolution::Device,
                     fmt::format("path names a device or a data stream, not a file: {}", rel));
  }
  return std::nullopt;
}

std::string_view without_leading_slashes(std::string_view rel) {
  while (rel.starts_with('/')) rel.remove_prefix(1);
  return rel;
}

fs::path canonical_root(const fs::path& root) {
  std::error_code ec;
  fs::path canon = platform::real_path(root, ec);
  if (ec) throw Error(ec.message());
  return canon;
}

std::string read_text(const fs::path& root, std::string_view rel, uint64_t max_bytes) {
  const fs::path path = resolve_path(root, rel);
  std::string data;
  const auto res = platform::read_regular_file(path, data, max_bytes);
  const auto fail = [&](std::string cause) {
    return Error(fmt::format("read {}", rel), {std::move(cause)});
  };
  if (res.status == platform::FileRead::TooLarge)
    throw fail(fmt::format("larger than {} bytes", max_bytes));
  if (res.status != platform::FileRead::Ok) throw fail(res.error);
  if (!text::is_valid_utf8(data)) throw fail("stream did not contain valid UTF-8");
  return data;
}

}  // namespace

std::optional<Resolution> refuse_by_form(std::string_view rel) {
  for (std::string_view part : split_both_slashes(rel))
    if (is_git_name(part)) return git_refusal(rel);
  return refuse_unsafe_forms(rel, without_leading_slashes(rel));
}

Resolution try_resolve_path(const fs::path& root, std::string_view rel) {
  if (auto refusal = refuse_by_form(rel)) return *refusal;
  const auto where =
      platform::confine(root, platform::path_from_utf8(without_leading_slashes(rel)));
  Resolution r;
  switch (where.status) {
    case platform::Confined::Inside:
      r.kind = Resolution::Resolved;
      r.path = where.path;
      break;
    // A root that cannot be canonicalised leaves nothing below it to find either.
    case platform::Confined::NoRoot:
    case platform::Confined::Missing:
      r = refused(
          where.status == platform::Confined::NoRoot ? Resolution::NoRoot : Resolution::NotFound,
          check_excluded_media(rel), where.error);
      break;
    case platform::Confined::Outside:
      r = escape(rel);
      break;
    case platform::Confined::IntoGit:
      r = git_refusal(rel);
      break;
  }
  r.root = where.root;
  return r;
}

fs::path resolve_path(const fs::path& root, std::string_view rel) {
  Resolution r = try_resolve_path(root, rel);
  if (r.kind == Resolution::Resolved) return std::move(r.path);
  if (r.cause) throw Error(std::move(r.message), {r.cause.message()});
  throw Error(std::move(r.message));
}

std::vector<std::string> list_dir(const fs::path& root, std::string_view rel) {
  const fs::path dir = resolve_path(root, rel);
  const fs::path canon_root = canonical_root(root);
  // Each entry's kind as the listing records it, so a link is a link on every system
  // (on Windows any reparse point), a dangling one included.
  std::optional<platform::ListingFailure> failure;
  const std::vector<platform::DirEntry> listed = platform::list_directory(dir, failure);
  if (failure && failure->opening) throw Error(fmt::format("list {}", rel), {failure->message});
  if (failure) throw Error(failure->message);
  std::vector<std::string> entries;
  for (const platform::DirEntry& entry : listed) {
    if (is_git_name(entry.name)) continue;
    const std::string name = text::lossy_utf8(entry.name);
    if (entry.kind == platform::DirEntry::Symlink) {
      const fs::path path = platform::entry_path(dir, entry.name);
      const std::string target = symlink_display(path);
      const auto inside = canonical_inside(path, canon_root);
      if (!inside) {
        entries.push_back(fmt::format("{} -> {} ({})", name, target, kOutsideReason));
      } else if (platform::inspect_path(*inside).kind == platform::PathInfo::Directory) {
        entries.push_back(fmt::format("{}/ -> {}", name, target));
      } else {
        entries.push_back(fmt::format("{} -> {}", name, target));
      }
    } else if (entry.kind == platform::DirEntry::Directory) {
      entries.push_back(name + "/");
    } else {
      entries.push_back(name);
    }
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::string read_file(const fs::path& root, std::string_view rel, uint64_t max_bytes) {
  return read_text(root, rel, max_bytes);
}

std::string read_lines(const fs::path& root, std::string_view rel, std::optional<uint64_t> start,
                       std::optional<uint64_t> end, size_t max_chars) {
  const fs::path path = resolve_path(root, rel);
  try {
    return number_file_lines(path, start, end, max_chars).take_text();
  } catch (const Error& e) {
    throw Error(fmt::format("read {}", rel), e.chain());
  }
}

text::NumberedLines number_file_lines(const fs::path& path, std::optional<uint64_t> start,
                                      std::optional<uint64_t> end, size_t max_chars) {
  text::NumberedLines lines(std::max<uint64_t>(start.value_or(1), 1), end.value_or(UINT64_MAX),
                            max_chars);
  text::Utf8Check utf8;
  bool valid = true;
  const auto res = platform::read_regular_file_pieces(path, [&](std::string_view piece) {
    // Only what the text used is checked: the rest may never be read at all.
    const size_t used = lines.feed(piece);
    valid = utf8.feed(piece.substr(0, used));
    return valid && !lines.complete();
  });
  if (res.status != platform::FileRead::Ok) throw Error(res.error);
  if (!lines.complete()) {
    valid = valid && utf8.finish();
    lines.finish();
  }
  if (!valid) throw Error("stream did not contain valid UTF-8");
  return lines;
}

std::optional<fs::path> canonical_inside(const fs::path& path, const fs::path& canonical_root) {
  std::error_code ec;
  fs::path canon = platform::real_path(path, ec);
  if (ec || !platform::lies_under(canon, canonical_root)) return std::nullopt;
  return canon;
}

std::string symlink_display(const fs::path& link) {
  const auto target = platform::read_link(link);
  return target ? platform::display_path(*target) : "?";
}

std::string check_excluded_media(std::string_view rel) {
  // The final component, as a path library names it: "." components and trailing
  // slashes do not count; ".." has no file name.
  std::string_view name;
  for (std::string_view part : split_both_slashes(rel))
    if (!part.empty() && part != ".") name = part;
  std::optional<std::string> ext;
  if (name != "..") {
    const size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot != 0) {
      ext = text::ascii_lower(name.substr(dot + 1));
    }
  }
  if (ext && std::find(EXCLUDED_MEDIA_EXTENSIONS.begin(), EXCLUDED_MEDIA_EXTENSIONS.end(), *ext) !=
                 EXCLUDED_MEDIA_EXTENSIONS.end())
    return fmt::format(
        "{} is excluded from this workspace: the clone skips media it cannot read. The file may "
        "well exist in the repository — do not conclude that it is missing.",
        rel);
  return fmt::format("path not found: {}", rel);
}

std::string display_relative(const fs::path& path, const fs::path& base) {
  std::string out;
  if (!platform::lies_under(path, base))
    return text::lossy_utf8(platform::generic_path_to_utf8(path));
  for (const auto& part : path.lexically_relative(base)) {
    if (part == u8".") continue;
    if (!out.empty()) out += '/';
    out += platform::path_to_utf8(part);
  }
  return text::lossy_utf8(out);
}

}  // namespace zentrivo::repo
