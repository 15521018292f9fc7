// Inputs of a local review that the command line only names: the diff (from
// `git` in the checkout or from standard input), the change's label, the stated
// intent, and option values given as `@path` / `@-`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zentrivo::cli {

// Diff sources of `review-local`, at most one of which the parser lets through.
struct LocalDiffSource {
  std::optional<std::string> base;
  bool staged = false;
  bool working_tree = false;
};

// The diff text for `review-local` (git in the checkout, or standard input when no
// source is given), through review::local_diff, which refuses an empty diff.
std::string local_diff_for_mode(const std::filesystem::path& root, const LocalDiffSource& src);
// The diff text for the flat `--local` surface (base or standard input).
std::string flat_local_diff(const std::filesystem::path& root,
                            const std::optional<std::string>& base);

// The checked-out branch, else `fallback`. Never fails.
std::string current_branch_label(const std::filesystem::path& root, const std::string& fallback);
// "staged changes" / "working-tree changes" / "local changes" by diff source.
std::string fallback_label(const LocalDiffSource& src);

// `intent` as given, else the file's text, read as far as `keep_chars` characters
// need (a stream such as /dev/stdin too) and cut there: the review clips the intent
// to those characters anyway.
std::optional<std::string> read_intent(const std::optional<std::string>& intent,
                                       const std::optional<std::filesystem::path>& intent_file,
                                       uint64_t keep_chars);
// Literal text, `@path` (the file's contents) or `@-` (standard input).
std::string read_arg_value(const std::string& value);

// Standard input is read to this bound, far above any real diff, so input that
// never ends (`< /dev/zero`) is refused instead of filling the memory.
inline constexpr uint64_t kMaxStdinBytes = uint64_t{1} << 30;

// Whole standard input, which must be valid UTF-8 and at most `max_bytes`.
std::string read_stdin_utf8(uint64_t max_bytes = kMaxStdinBytes);

}  // namespace zentrivo::cli
