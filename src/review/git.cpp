#include "review/git.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <iterator>
#include <system_error>

#include "core/error.hpp"

namespace zentrivo::review {

platform::ProcessResult run_git(const std::filesystem::path& root,
                                const std::vector<std::string>& args) {
  // Checked here because a missing working directory reads as git itself missing.
  std::error_code ec;
  if (!std::filesystem::exists(root, ec))
    throw Error(fmt::format("could not run git: repository root {} does not exist", root.string()));
  if (!std::filesystem::is_directory(root, ec))
    throw Error(
        fmt::format("could not run git: repository root {} is not a directory", root.string()));
  std::vector<std::string> argv{"git", "-c", "core.quotePath=false"};
  argv.insert(argv.end(), args.begin(), args.end());
  // Past the caller's own "-c name=value" pairs, to the subcommand.
  size_t sub = 3;
  while (sub + 1 < argv.size() && argv[sub] == "-c") sub += 2;
  if (sub < argv.size() && argv[sub] == "diff") {
    // The user's git configuration must not change what is reviewed: no colour
    // codes, no external or text-converting diff driver, and the a/ b/ prefixes
    // the diff parser reads whatever diff.noprefix or diff.mnemonicPrefix say.
    static const char* const kPlainDiff[] = {"--no-color", "--no-ext-diff", "--no-textconv",
                                             "--src-prefix=a/", "--dst-prefix=b/"};
    argv.insert(argv.begin() + static_cast<std::ptrdiff_t>(sub) + 1, std::begin(kPlainDiff),
                std::end(kPlainDiff));
  }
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
