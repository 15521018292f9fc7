#include "review/git.hpp"

#include <fmt/format.h>

#include "core/error.hpp"

namespace zentrivo::review {

platform::ProcessResult run_git(const std::filesystem::path& root,
                                const std::vector<std::string>& args) {
  std::vector<std::string> argv{"git", "-c", "core.quotePath=false"};
  argv.insert(argv.end(), args.begin(), args.end());
  try {
    return platform::run_process(argv, {.cwd = root});
  } catch (const Error& e) {
    throw Error(fmt::format("could not run git: {}", e.full()));
  }
}

std::string join_args(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return out;
}

}  // namespace zentrivo::review
