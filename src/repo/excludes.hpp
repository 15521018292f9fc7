// Where git keeps the ignore rules of a repository that are not in its tree: the
// repository's info/exclude and the user's global excludes file, found the way git
// finds them (gitdir files, linked worktrees, core.excludesFile over git's config
// files and their includes). Called by the repository walk (repo/walk) once per repository.
#pragma once

#include <filesystem>
#include <optional>

namespace zentrivo::repo {

struct GitExcludeFiles {
  // <common git dir>/info/exclude; none when the ".git" entry names no git dir.
  std::optional<std::filesystem::path> info_exclude;
  // core.excludesFile (its last value over the system, global, repository and
  // worktree config files, "~/" expanded, relative to the work tree), else
  // $XDG_CONFIG_HOME/git/ignore or ~/.config/git/ignore; none without either variable.
  std::optional<std::filesystem::path> global;
};

// `workdir` is a directory holding a ".git" entry (a directory, or a file
// "gitdir: PATH"). Files that are missing or unreadable count as empty; a config
// file git would refuse (a syntax error) adds nothing. Reads GIT_CONFIG_NOSYSTEM,
// GIT_CONFIG_SYSTEM, GIT_CONFIG_GLOBAL, HOME and XDG_CONFIG_HOME as git does.
GitExcludeFiles locate_git_excludes(const std::filesystem::path& workdir);

}  // namespace zentrivo::repo
