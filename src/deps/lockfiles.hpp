// The dependency versions a change adds or bumps, read from the diff alone: the
// sections of eleven lockfile and pinned-requirement file names, each with its own
// line reader. Called by the OSV scan (deps/osv) on the raw pull-request diff.
// Nothing here fails: text of an unexpected shape simply yields nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zentrivo::deps {

struct ChangedPackage {
  std::string ecosystem;  // OSV ecosystem: "Go", "PyPI", "npm", "crates.io", ...
  std::string name;       // as spelled in the file, never empty
  std::string version;    // as read, never empty, always pinned
  bool operator==(const ChangedPackage&) const = default;
  // Ecosystem, then name, then version, byte by byte.
  auto operator<=>(const ChangedPackage&) const = default;
};

// Every (ecosystem, name, version) the new side of the lockfile sections gives, in
// diff order; duplicates stay (the scan sorts and deduplicates).
std::vector<ChangedPackage> changed_packages(std::string_view diff);

// Whether the file at `path` is one whose section is read: its name (after the last
// "/", in any letter case) is one of the eleven.
bool reads_file(std::string_view path);

// Whether `version` names one exact version: after trimming it starts with an
// ASCII digit and holds no white space and none of "*<=>^~|".
bool is_pinned_version(std::string_view version);

// The two line lists of a section's text. Added lines lose their "+"; lines that
// begin with "+++" are not added lines (the header, and "++" content alike). Body
// lines are every line but "+++"/"---" headers, first character kept. The views
// point into `section`.
std::vector<std::string_view> added_lines(std::string_view section);
std::vector<std::string_view> body_lines(std::string_view section);

}  // namespace zentrivo::deps
