// The benchmarks' generated repositories: file `i` of a tree goes into one of ~2,100
// directories three levels deep, so walks meet a realistic mix of wide and deep
// directories; `generate_source_tree` fills one with source-like files and commits it.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace zentrivo::bench {

inline std::filesystem::path generated_dir(const std::filesystem::path& root, int i) {
  return root / ("pkg" + std::to_string(i % 40)) /
         ("mod" + std::to_string(i % 700 / 40 * 7 + i % 7)) / ("sub" + std::to_string(i % 3));
}

// `files` source-like files under `root` (definitions of "<word>_<n>", calls of common
// words, comments; ~80 MB for 30,000), committed to a new git repository there.
inline void generate_source_tree(const std::filesystem::path& root, int files) {
  static const char* const kWords[] = {
      "alpha",  "beta",    "gamma",   "delta",    "parse",  "render", "compute", "fetch",
      "store",  "load",    "value",   "index",    "count",  "buffer", "stream",  "token",
      "widget", "handler", "request", "response", "config", "session"};
  static const char* const kExts[] = {"rs", "ts", "tsx", "js", "py", "go", "md", "txt"};
  std::mt19937 rng(7);
  auto word = [&] { return kWords[rng() % std::size(kWords)]; };
  std::ofstream(root / ".gitignore") << "*.log\nbuild/\n";
  for (int i = 0; i < files; ++i) {
    const std::filesystem::path dir = generated_dir(root, i);
    std::filesystem::create_directories(dir);
    std::string text;
    const int lines = 20 + int(rng() % 100);
    for (int j = 0; j < lines; ++j) {
      if (j % 9 == 0) {
        text += "fn " + std::string(word()) + "_" + std::to_string(i) + "(x: u32) -> u32 {\n";
      } else if (j % 13 == 0) {
        text +=
            "    let r = " + std::string(word()) + "(" + word() + ", " + std::to_string(j) + ");\n";
      } else {
        text += "    // " + std::string(word()) + " " + word() + " " + word() + " " +
                std::to_string(i * j) + "\n";
      }
    }
    std::ofstream(dir / ("file" + std::to_string(i) + "." + kExts[i % std::size(kExts)])) << text;
  }
  const auto git = [&](std::vector<std::string> args) {
    std::vector<std::string> argv{
        "git", "-C", root.string(), "-c", "user.name=b", "-c", "user.email=b@example.com"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = platform::run_process(argv);
    if (r.exit_code != 0) throw std::runtime_error("git " + args.front() + " failed: " + r.err);
  };
  git({"init", "-q"});
  git({"add", "-A"});
  git({"commit", "-qm", "bench"});
}

}  // namespace zentrivo::bench
