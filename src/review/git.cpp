#include "review/git.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/error.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"

namespace zentrivo::review {

namespace {

// Enough for git's message and its hint lines; a tool result is no place for a
// whole usage text.
constexpr size_t kMcpGitErrorChars = 400;

// The status git ends with when it dies of a fatal error it reports.
constexpr int kGitFatalStatus = 128;

const char* base_option_name(LocalFrontEnd front) {
  return front == LocalFrontEnd::McpTool ? "`base`" : "--base";
}

std::string empty_diff_message(LocalFrontEnd front, const std::filesystem::path& root) {
  switch (front) {
    case LocalFrontEnd::ReviewLocal:
      return "empty diff \xE2\x80\x94 nothing to review. Pass --base <ref>, --staged or "
             "--working-tree, or pipe a diff in.";
    case LocalFrontEnd::FlatLocal:
      return "empty diff \xE2\x80\x94 nothing to review. Pass --base <ref>, or pipe one in (`git "
             "diff --staged | zentrivo --local`).";
    case LocalFrontEnd::McpTool:
      break;
  }
  return fmt::format("no changes to review in {}", platform::path_to_utf8(root));
}

std::string join_args(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return out;
}

// Asked before the diff runs. Outside a checkout, or in one git refuses to open
// (owned by another user), git diff falls back to its "--no-index" mode and answers
// with its whole usage text; the probe fails there with git's own words for it, with
// the hint lines that say how to fix it. In a bare repository "diff --cached" reads
// an index that was never filled and shows every file deleted; the probe tells.
platform::ProcessResult probe_checkout(const std::filesystem::path& root) {
  platform::ProcessResult probe =
      run_git(root, {"rev-parse", "--is-bare-repository", "--absolute-git-dir"});
  if (probe.exit_code == 0 && probe.out.starts_with("true")) {
    std::string_view git_dir = probe.out;
    git_dir.remove_prefix(std::min(git_dir.find('\n'), git_dir.size()));
    throw Error(fmt::format("{} is a bare repository: a local review needs a work tree",
                            text::trim(text::lossy_utf8(git_dir))));
  }
  return probe;
}

// Why a git diff failed: the probe's failure when `root` is no checkout git opens,
// else what git diff said.
std::string diff_failure(const std::filesystem::path& root, const platform::ProcessResult& probe,
                         const platform::ProcessResult& res) {
  if (probe.exit_code != 0) {
    std::string why(text::trim(text::lossy_utf8(probe.err)));
    return why.empty() ? fmt::format("{} is not a git checkout", platform::path_to_utf8(root))
                       : why;
  }
  return std::string(text::trim(text::lossy_utf8(res.err)));
}

// The selector as the messages show it: "diff", the selector, "--".
std::vector<std::string> shown_args(const LocalDiffSource& source) {
  using Kind = LocalDiffSource::Kind;
  std::vector<std::string> args{"diff"};
  switch (source.kind) {
    case Kind::Base:
      args.push_back(source.base);
      break;
    case Kind::Staged:
      args.push_back("--cached");
      break;
    case Kind::Head:
      args.push_back("HEAD");
      break;
    case Kind::WorkingTree:
    case Kind::Piped:
      break;
  }
  args.push_back("--");
  return args;
}

std::string git_diff(const std::filesystem::path& root, const LocalDiffSource& source,
                     LocalFrontEnd front) {
  if (source.kind == LocalDiffSource::Kind::Base && source.base.starts_with('-')) {
    throw Error(fmt::format("{} must be a ref, not an option (got {})", base_option_name(front),
                            source.base));
  }
  const platform::ProcessResult probe = probe_checkout(root);
  const std::vector<std::string> shown = shown_args(source);
  // The user's git configuration must not change what is reviewed, nor run
  // programs on a reviewer's behalf: no colour codes, no external or
  // text-converting diff driver, the a/ b/ prefixes the diff parser reads
  // whatever diff.noprefix or diff.mnemonicPrefix say, and blank context lines
  // written with their space (diff.suppressBlankEmpty would write them empty).
  std::vector<std::string> run{"-c",
                               "diff.suppressBlankEmpty=false",
                               "diff",
                               "--no-color",
                               "--no-ext-diff",
                               "--no-textconv",
                               "--src-prefix=a/",
                               "--dst-prefix=b/"};
  run.insert(run.end(), shown.begin() + 1, shown.end());
  const platform::ProcessResult res = run_git(root, run);
  if (res.exit_code == 0) return text::lossy_utf8(res.out);

  const std::string why = diff_failure(root, probe, res);
  switch (front) {
    case LocalFrontEnd::FlatLocal:
      throw Error(fmt::format("git diff {} failed: {}", source.base, why));
    case LocalFrontEnd::McpTool:
      throw Error(fmt::format("git {} failed: {}", join_args(shown),
                              text::take_chars(why, kMcpGitErrorChars)));
    case LocalFrontEnd::ReviewLocal:
      break;
  }
  throw Error(fmt::format("git {} failed: {}", join_args(shown), why));
}

}  // namespace

platform::ProcessResult run_git(const std::filesystem::path& root,
                                const std::vector<std::string>& args) {
  // Checked here because a missing working directory reads as git itself missing.
  std::error_code ec;
  if (!std::filesystem::exists(root, ec))
    throw Error(fmt::format("could not run git: repository root {} does not exist",
                            platform::path_to_utf8(root)));
  if (!std::filesystem::is_directory(root, ec))
    throw Error(fmt::format("could not run git: repository root {} is not a directory",
                            platform::path_to_utf8(root)));
  std::vector<std::string> argv{"git", "-c", "core.quotePath=false", "-c", "core.fsmonitor=false"};
  argv.insert(argv.end(), args.begin(), args.end());
  try {
    return platform::run_process(argv, {.cwd = root});
  } catch (const platform::ProgramNotFound& e) {
    throw platform::ProgramNotFound(fmt::format("could not run git: {}", e.full()));
  } catch (const Error& e) {
    throw Error(fmt::format("could not run git: {}", e.full()));
  }
}

std::filesystem::path default_checkout_root() {
  platform::ProcessResult res;
  try {
    res = run_git(u8".", {"rev-parse", "--show-toplevel"});
  } catch (const platform::ProgramNotFound&) {
    return u8".";  // no git installed: as outside any checkout
  }
  // A git that started but did not answer (killed, crashed, or a stand-in that
  // could not run it) says nothing of where the checkout is: taking the working
  // directory for its top would read the wrong files without a word. Its fatal
  // answer (128) is an answer: no checkout around, or one it refuses to open.
  if (res.exit_code != 0 && res.exit_code != kGitFatalStatus) {
    const std::string said(text::trim(text::lossy_utf8(res.err)));
    throw Error(fmt::format("git rev-parse --show-toplevel failed: {}",
                            !said.empty() ? std::string(text::take_chars(said, kMcpGitErrorChars))
                            : res.signal  ? fmt::format("ended by signal {}", res.signal)
                            : res.exit_code < 0 ? std::string("ended without an exit status")
                                                : fmt::format("exit status {}", res.exit_code)));
  }
  std::string_view top = res.out;
  while (top.ends_with('\n') || top.ends_with('\r')) top.remove_suffix(1);
  // git prints the path in UTF-8.
  if (res.exit_code == 0 && !top.empty()) return platform::path_from_utf8(top);
  return u8".";
}

std::string local_diff(const std::filesystem::path& root, LocalDiffSource source,
                       LocalFrontEnd front) {
  std::string diff = source.kind == LocalDiffSource::Kind::Piped ? std::move(source.piped)
                                                                 : git_diff(root, source, front);
  if (text::trim(diff).empty()) throw Error(empty_diff_message(front, root));
  return diff;
}

}  // namespace zentrivo::review
