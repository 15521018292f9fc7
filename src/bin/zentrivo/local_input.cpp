#include "local_input.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/error.hpp"
#include "core/text.hpp"
#include "diff/diff.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "review/git.hpp"

namespace zentrivo::cli {

namespace {

using Kind = review::LocalDiffSource::Kind;

constexpr const char* kNotADiff =
    "standard input is not a diff: it has no file header (diff --git, --- / +++) and no hunk "
    "header (@@). Pipe in the output of `git diff`, or pass --base <ref>.";

// A diff piped in. Anything else (a commit log, a file) is refused here, before a
// model is paid to read it as a change.
std::string stdin_diff(const std::optional<std::filesystem::path>& intent_file) {
  if (intent_file)
    refuse_standard_input(
        "--intent-file", *intent_file, "the diff",
        or_have_git_produce_the_diff("Give the intent with --intent or another file"));
  std::string diff = read_stdin_utf8();
  if (!text::trim(diff).empty() && !diff::looks_like_diff(diff)) throw Error(kNotADiff);
  return diff;
}

}  // namespace

std::string read_stdin_utf8(uint64_t max_bytes) {
  std::string data = platform::read_stdin_all(max_bytes);
  if (!text::is_valid_utf8(data)) throw Error("stream did not contain valid UTF-8");
  return data;
}

void refuse_standard_input(std::string_view input, const std::filesystem::path& path,
                           std::string_view what, std::string_view instead) {
  if (!platform::is_standard_input(path)) return;
  throw Error(fmt::format("{} {} names standard input, which already carries {}. {}.", input,
                          platform::path_to_utf8(path), what, instead));
}

std::string or_have_git_produce_the_diff(std::string_view instead) {
  return fmt::format("{}, or have git produce the diff (--base <ref>)", instead);
}

std::string local_diff_for_mode(const std::filesystem::path& root, const LocalDiffOptions& src,
                                const std::optional<std::filesystem::path>& intent_file) {
  review::LocalDiffSource source;
  if (src.base) {
    source = {.kind = Kind::Base, .base = *src.base};
  } else if (src.staged) {
    source.kind = Kind::Staged;
  } else if (src.working_tree) {
    source.kind = Kind::WorkingTree;
  } else {
    source.piped = stdin_diff(intent_file);
  }
  return review::local_diff(root, std::move(source), review::LocalFrontEnd::ReviewLocal);
}

std::string flat_local_diff(const std::filesystem::path& root,
                            const std::optional<std::string>& base,
                            const std::optional<std::filesystem::path>& intent_file) {
  review::LocalDiffSource source;
  if (base) {
    source = {.kind = Kind::Base, .base = *base};
  } else {
    source.piped = stdin_diff(intent_file);
  }
  return review::local_diff(root, std::move(source), review::LocalFrontEnd::FlatLocal);
}

std::string fallback_label(const LocalDiffOptions& src) {
  if (!src.base && src.staged) return "staged changes";
  if (!src.base && src.working_tree) return "working-tree changes";
  return "local changes";
}

std::string current_branch_label(const std::filesystem::path& root, const std::string& fallback) {
  try {
    auto res = review::run_git(root, {"rev-parse", "--abbrev-ref", "HEAD"});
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
                                       const std::optional<std::filesystem::path>& intent_file,
                                       uint64_t keep_chars) {
  if (intent) return *intent;
  if (!intent_file) return std::nullopt;
  // A character is at most four bytes: this many hold the characters kept and one
  // more, which tells the review that the statement was cut. (A fence marker, which
  // the review shortens by a character, is ASCII and uses a quarter of its share.)
  constexpr uint64_t kCharBytes = 4;
  const uint64_t max_bytes =
      keep_chars < UINT64_MAX / kCharBytes - 1 ? (keep_chars + 1) * kCharBytes : UINT64_MAX;
  return with_context(
      fmt::format("reading --intent-file {}", platform::path_to_utf8(*intent_file)), [&] {
        return platform::read_named_text(*intent_file, max_bytes, platform::OverLimit::Clip);
      });
}

bool arg_value_reads_stdin(const std::string& value) {
  if (value == "@-") return true;
  return value.starts_with('@') &&
         platform::is_standard_input(platform::path_from_utf8(value.substr(1)));
}

std::string read_arg_value(const std::string& value) {
  if (value.empty() || value[0] != '@') return value;
  // A finding from standard input is held to the bound of one from a named file.
  if (value == "@-") return read_stdin_utf8(platform::kMaxNamedTextBytes);
  std::string path = value.substr(1);
  return with_context(fmt::format("reading {}", path),
                      [&] { return platform::read_named_text(platform::path_from_utf8(path)); });
}

}  // namespace zentrivo::cli
