// Glob sets for path filters: the include, exclude and vendored lists of the diff
// preparation and the whole-file review. Patterns match whole '/'-separated paths,
// case-sensitively; `*` and `?` also cross '/', "**" spans any number of components,
// "[...]" classes and "{a,b}" alternatives are supported, a backslash is an ordinary
// character.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace zentrivo::diff {

// The compiled matcher of one pattern list. An empty list matches nothing.
class GlobSet {
 public:
  bool matches(std::string_view path) const;
  bool empty() const { return res_.empty(); }

 private:
  friend std::optional<GlobSet> build_glob_set(const std::vector<std::string>& patterns);
  // One automaton per pattern: a single alternation of patterns full of ".*" makes
  // RE2's DFA run out of states and fall back to its slow matcher.
  struct Pattern {
    std::shared_ptr<const re2::RE2> re;
    std::string literal;  // text every match holds; empty when none is known
  };
  std::vector<Pattern> res_;
};

// Absent when any pattern is invalid (each one logged as a WARN naming it) or the
// set cannot be built; the caller then treats the whole list as switched off.
std::optional<GlobSet> build_glob_set(const std::vector<std::string>& patterns);

// The regular expression (RE2 syntax, unanchored) one glob stands for, or the
// reason it is invalid. Exposed for tests.
struct GlobRegex {
  std::string regex;
  std::string error;    // empty when valid
  std::string literal;  // the longest plain text every match holds (no '/')
};
GlobRegex glob_to_regex(std::string_view pattern);

}  // namespace zentrivo::diff
