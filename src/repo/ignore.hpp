// Ignore rules in git's gitignore syntax, as git itself reads them: one file's rules
// (.gitignore, .ignore, info/exclude, the global excludes file), each pattern compiled
// from git's wildmatch form into an RE2 expression and all of a file's patterns matched
// in one pass. Used by the repository walk (repo/walk) that repository search runs on.
#pragma once

#include <re2/re2.h>
#include <re2/set.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentrivo::repo {

// The RE2 expression (Latin-1, to match raw path bytes) equivalent to git's wildmatch
// of `glob` against a whole path with WM_PATHNAME: "*", "?" and brackets never match
// "/", "**" between slashes spans directories. None for a glob that can never match
// (an unterminated bracket, an unknown [:class:], a trailing backslash).
std::optional<std::string> wildmatch_to_regex(std::string_view glob);

class IgnoreRules {
 public:
  enum class Match { None, Ignore, Whitelist };

  IgnoreRules();
  IgnoreRules(IgnoreRules&&) noexcept;
  IgnoreRules& operator=(IgnoreRules&&) noexcept;
  ~IgnoreRules();

  // Reads the rules of one ignore file: blank lines and "#" comments skipped, a UTF-8
  // byte-order mark, a "\r" before "\n" and unescaped trailing spaces dropped, "!"
  // negates, a trailing "/" limits a rule to directories, and a "/" elsewhere anchors it
  // to the file's directory (otherwise it matches a name at any depth below).
  static IgnoreRules parse(std::string_view text);

  bool empty() const { return rules_.empty(); }

  // Thread-safe. The last rule matching `rel` (a path relative to the file's directory, "/"
  // separators, raw bytes) decides: Ignore, or Whitelist for a negated rule.
  Match match(std::string_view rel, bool is_dir) const;

 private:
  struct Rule {
    bool negated = false;
    bool dir_only = false;
  };
  std::vector<Rule> rules_;
  std::vector<std::string> regexes_;  // one per rule, anchored at both ends by the matcher
  std::unique_ptr<re2::RE2::Set> set_;
  // Compiled on first need, when the combined set exceeds its memory budget.
  mutable std::vector<std::unique_ptr<re2::RE2>> each_;
  std::unique_ptr<std::once_flag> each_once_ = std::make_unique<std::once_flag>();
};

}  // namespace zentrivo::repo
