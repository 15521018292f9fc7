// Small builders for git diff sections in filter, packing and preparation tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zentrivo::diff::testing {

using Paths = std::vector<std::string>;

// A git section for `path` of exactly `chars` characters.
inline std::string section(const std::string& path, size_t chars) {
  std::string head = "diff --git a/" + path + " b/" + path + "\n";
  EXPECT_GE(chars, head.size() + 2);
  return head + "+" + std::string(chars - head.size() - 2, 'x') + "\n";
}

// A new file of `added_lines` lines (the first reads like a "+++" header), with
// `extra` after its mode line.
inline std::string new_file(const std::string& path, size_t added_lines,
                            const std::string& extra = {}) {
  std::string s = "diff --git a/" + path + " b/" + path + "\nnew file mode 100644\n" + extra;
  if (added_lines) {
    s += "--- /dev/null\n+++ b/" + path + "\n@@ -0,0 +1," + std::to_string(added_lines) + " @@\n";
    for (size_t i = 0; i < added_lines; ++i) s += i == 0 ? "+++ looks like a header\n" : "+l\n";
  }
  return s;
}

}  // namespace zentrivo::diff::testing
