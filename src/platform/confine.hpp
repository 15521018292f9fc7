// Confinement to a checkout: where a path below a checkout's root really leads once
// every symbolic link is followed, and whether that place is inside the root and
// outside its .git directory. repo/access builds the checkout-access road on it; the
// repository-configuration loader, which sits beside repo/, reads `.vexil.toml` through it.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace zentrivo::platform {

struct Confined {
  enum Status {
    Inside,   // `path` is the canonical target
    NoRoot,   // the root could not be canonicalised; `error` says why
    Missing,  // the joined path could not be canonicalised (absent, a link loop, ...)
    Outside,  // the target lies outside the canonical root
    IntoGit,  // the target lies in (or is) a .git directory below the root
  } status = Missing;
  std::filesystem::path path;  // Inside: the canonical target
  std::filesystem::path root;  // the canonical root, unless NoRoot
  std::error_code error;       // NoRoot, Missing
};

// Joins `rel` (taken as it is: no text checks, no leading "/" dropped) onto `root` and
// follows every link to find out where it leads. Never throws.
Confined confine(const std::filesystem::path& root, const std::filesystem::path& rel);

// Whether `path` lies under `root` comparing whole components, so repo2 is not under
// repo. Both are expected in canonical form.
bool lies_under(const std::filesystem::path& path, const std::filesystem::path& root);

// Whether a path component names a .git directory: ".git" in any ASCII letter case, as
// a case-insensitive file system would open it.
bool is_git_name(std::string_view name);

}  // namespace zentrivo::platform
