#include "local_input.hpp"

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "review/git.hpp"

namespace zentrivo::cli {

namespace {

using review::run_git;

constexpr const char* kEmptyLocalDiff =
    "empty diff \xE2\x80\x94 nothing to review. Pass --base <ref>, --staged or --working-tree, or "
    "pipe a diff in.";
constexpr const char* kEmptyFlatDiff =
    "empty diff \xE2\x80\x94 nothing to review. Pass --base <ref>, or pipe one in (`git diff "
    "--staged | zentrivo --local`).";

void refuse_option_like_base(const std::optional<std::string>& base) {
  if (base && !base->empty() && (*base)[0] == '-')
    throw Error(fmt::format("--base must be a ref, not an option (got {})", *base));
}

// Why a git diff failed. Outside a checkout git falls back to its "--no-index"
// mode and answers with its whole usage text; ask whether this is a checkout at
// all, so that case reads as the one line git gives for it.
std::string diff_failure(const std::filesystem::path& root, const platform::ProcessResult& res) {
  auto probe = run_git(root, {"rev-parse", "--git-dir"});
  if (probe.exit_code != 0) {
    std::string why(text::trim(text::lossy_utf8(probe.err)));
    why = why.substr(0, why.find('\n'));
    return why.empty() ? fmt::format("{} is not a git checkout", root.string()) : why;
  }
  return std::string(text::trim(text::lossy_utf8(res.err)));
}

bool blank(std::string_view s) {
  return text::trim(s).empty();
}

}  // namespace

std::string read_stdin_utf8() {
  std::string data = platform::read_stdin_all();
  if (!text::is_valid_utf8(data)) throw Error("stream did not contain valid UTF-8");
  return data;
}

std::string git_diff_base(const std::filesystem::path& root, const std::vector<std::string>& args,
                          const std::optional<std::string>& base) {
  refuse_option_like_base(base);
  auto res = run_git(root, args);
  if (res.exit_code != 0)
    throw Error(fmt::format("git {} failed: {}", review::join_args(args), diff_failure(root, res)));
  return text::lossy_utf8(res.out);
}

std::string local_diff_for_mode(const std::filesystem::path& root, const LocalDiffSource& src) {
  std::string diff;
  if (src.base) {
    diff = git_diff_base(root, {"diff", *src.base, "--"}, src.base);
  } else if (src.staged) {
    diff = git_diff_base(root, {"diff", "--cached", "--"}, std::nullopt);
  } else if (src.working_tree) {
    diff = git_diff_base(root, {"diff", "--"}, std::nullopt);
  } else {
    diff = read_stdin_utf8();
  }
  if (blank(diff)) throw Error(kEmptyLocalDiff);
  return diff;
}

std::string flat_local_diff(const std::filesystem::path& root,
                            const std::optional<std::string>& base) {
  std::string diff;
  if (base) {
    refuse_option_like_base(base);
    auto res = run_git(root, {"diff", *base, "--"});
    if (res.exit_code != 0)
      throw Error(fmt::format("git diff {} failed: {}", *base, diff_failure(root, res)));
    diff = text::lossy_utf8(res.out);
  } else {
    diff = read_stdin_utf8();
  }
  if (blank(diff)) throw Error(kEmptyFlatDiff);
  return diff;
}

std::string fallback_label(const LocalDiffSource& src) {
  if (!src.base && src.staged) return "staged changes";
  if (!src.base && src.working_tree) return "working-tree changes";
  return "local changes";
}

std::string current_branch_label(const std::filesystem::path& root, const std::string& fallback) {
  try {
    auto res = run_git(root, {"rev-parse", "--abbrev-ref", "HEAD"});
    if (res.exit_code == 0) {
      std::string name(text::trim(text::lossy_utf8(res.out)));
      if (!name.empty() && name != "HEAD") return name;
    }
  } catch (const Error&) {
    // No git, or no checkout: the label is only cosmetic, so fall back quietly.
  }
  return fallback;
}

std::optional<std::string> read_intent(const std::optional<std::string>& intent,
                                       const std::optional<std::filesystem::path>& intent_file) {
  if (intent) return *intent;
  if (intent_file) {
    return with_context(fmt::format("reading --intent-file {}", intent_file->string()),
                        [&] { return platform::read_named_text(*intent_file); });
  }
  return std::nullopt;
}

std::string read_arg_value(const std::string& value) {
  if (value.empty() || value[0] != '@') return value;
  if (value == "@-") return read_stdin_utf8();
  std::string path = value.substr(1);
  return with_context(fmt::format("reading {}", path),
                      [&] { return platform::read_named_text(path); });
}

}  // namespace zentrivo::cli
