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

// What `git diff --binary` writes after a new binary file's mode line: the forward
// and the reverse hunk of a "GIT binary patch", with `data_lines` lines of base85.
inline std::string binary_patch(size_t data_lines) {
  std::string s =
      "index 0000000..4e3b2c1\nGIT binary patch\nliteral " + std::to_string(data_lines * 52) + "\n";
  for (size_t i = 0; i < data_lines; ++i)
    s += "zcmV?d00001Mf6E^b8-L$KmY&$0000000000000000000000000000000000000000000\n";
  return s + "\nliteral 0\nHcmV?d00001\n\n";
}

}  // namespace zentrivo::diff::testing
