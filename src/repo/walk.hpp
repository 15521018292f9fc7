// The repository walk that repository search runs on: depth-first over a checkout in
// the order directories yield their entries, hidden entries included, symbolic links
// reported and never followed, every ".git" (any letter case) pruned, and the ignore
// files honoured the way git reads them (.gitignore files, the repository's
// info/exclude, the user's global excludes; git's rules only inside a git repository)
// plus .ignore files, which take precedence over them. Called by repo::grep.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace zentrivo::repo {

struct WalkEntry {
  enum class Kind { File, Symlink };  // File: anything that is neither a directory nor a link
  Kind kind;
  const std::filesystem::path& path;  // below the root
  std::string_view rel;               // relative to the root, "/" separators, raw bytes
};

// The walk's entry filter: false for a name equal to ".git" in any letter case, so no
// .git directory (or file, or link) is ever entered or reported.
bool filter_git_entries(std::string_view file_name);

// Calls `visit` for every file and symbolic link under `canonical_root` that the
// filters keep, in walk order; directories are entered, not visited. Unreadable
// directories and entries that fail to read are skipped without a trace. The root's
// ancestors contribute their .ignore files, and their .gitignore files from the
// enclosing repository's top down.
void walk_search_tree(const std::filesystem::path& canonical_root,
                      const std::function<void(const WalkEntry&)>& visit);

}  // namespace zentrivo::repo
