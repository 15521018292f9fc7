// The repository walk that repository search runs on: depth-first over a checkout in
// the order directories yield their entries, hidden entries included, symbolic links
// reported and never followed, every ".git" (any letter case) pruned, and the ignore
// files honoured the way git reads them (.gitignore files, the repository's
// info/exclude, the user's global excludes; git's rules only inside a git repository)
// plus .ignore files, which take precedence over them. Called by repo::grep.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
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

// A kept file as search_tree hands it out.
struct TreeFile {
  const std::filesystem::path& dir;  // its directory
  std::string_view name;             // its name in `dir`, raw bytes
  std::string_view dir_rel;          // `dir` relative to the root, "/" after each part
  std::string rel() const { return std::string(dir_rel) + std::string(name); }
};

// What the work on one file hands to the calling thread; searches derive their own.
struct FileResult {
  virtual ~FileResult() = default;
};

struct TreeSearch {
  // Runs on any thread of the search, for each kept file; null when there is nothing
  // to report. Must not touch what `file` changes; an exception counts as null.
  std::function<std::unique_ptr<FileResult>(const TreeFile&)> work;
  // Runs on the calling thread in walk order, for each file with a result (every kept
  // file when `work` is empty). False stops: no more files are worked on or handed out.
  std::function<bool(const TreeFile&, FileResult*)> file;
  // Runs on the calling thread for each kept symbolic link, in walk order among the
  // files, whether or not `file` has stopped.
  std::function<void(const WalkEntry&)> link;
};

// The walk of walk_search_tree with its directories read and its files worked on by a
// pool as large as the machine, the calling thread one of its members. Every thread
// takes the next piece of work (a directory to read and judge, or a few files of one
// directory) from one shared stack, the first in walk order on top, so the pieces are
// done roughly in walk order and nobody waits for anybody while there is work left.
void search_tree(const std::filesystem::path& canonical_root, const TreeSearch& search);
// How many threads search_tree works on at most, the calling thread included.
size_t search_threads();

}  // namespace zentrivo::repo
