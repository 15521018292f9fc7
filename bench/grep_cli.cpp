// Repository search as a whole process, the side bench/grep_pair.sh pairs with
// `rg -n`: `grep_cli ROOT PATTERN` writes the hit lines of repo::grep (no match cap,
// no context) to standard output as the search hands them over, then the count of
// link notes to standard error. `grep_cli --generate DIR` makes the generated
// 30,000-file tree that grep_bench searches.
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "generated_tree.hpp"
#include "repo/grep.hpp"

int main(int argc, char** argv) {
  using namespace zentrivo;
  if (argc != 3) {
    std::fprintf(stderr, "usage: grep_cli ROOT PATTERN | grep_cli --generate DIR\n");
    return 2;
  }
  try {
    if (std::strcmp(argv[1], "--generate") == 0) {
      std::filesystem::create_directories(argv[2]);
      bench::generate_source_tree(argv[2], 30'000);
      return 0;
    }
    std::string out;
    const auto notes = repo::grep_each(argv[1], argv[2], UINT64_MAX, 0, [&](std::string_view line) {
      out += line;
      out += '\n';
      if (out.size() >= 1 << 16) {
        std::fwrite(out.data(), 1, out.size(), stdout);
        out.clear();
      }
    });
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fprintf(stderr, "%zu link notes\n", notes.size());
    return std::fflush(stdout) == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "grep_cli: %s\n", e.what());
    return 1;
  }
}
