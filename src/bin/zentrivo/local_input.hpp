// Inputs of a local review that the command line only names: the diff (from
// `git` in the checkout or from standard input), the change's label, the stated
// intent, and option values given as `@path` / `@-`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zentrivo::cli {

// The diff options of `review-local` (--base, --staged, --working-tree), at most one
// of which the parser lets through.
struct LocalDiffOptions {
  std::optional<std::string> base;
  bool staged = false;
  bool working_tree = false;
  // None of them: the diff is piped in on standard input.
  bool piped() const { return !base && !staged && !working_tree; }
};

// The diff text for `review-local` (git in the checkout, or standard input when no
// source is given), through review::local_diff, which refuses an empty diff. A piped
// diff takes standard input whole, so an `intent_file` that names standard input too
// is refused first (refuse_standard_input): it would read empty.
std::string local_diff_for_mode(const std::filesystem::path& root, const LocalDiffOptions& src,
                                const std::optional<std::filesystem::path>& intent_file = {});
// The diff text for the flat `--local` surface (base or standard input), with the same
// refusal of an intent file.
std::string flat_local_diff(const std::filesystem::path& root,
                            const std::optional<std::string>& base,
                            const std::optional<std::filesystem::path>& intent_file = {});

// Throws when `path`, which `input` (an option or a variable) names, is standard input
// while the run reads `what` from it: "{input} {path} names standard input, which
// already carries {what}. {instead}."
void refuse_standard_input(std::string_view input, const std::filesystem::path& path,
                           std::string_view what, std::string_view instead);
// How a named input clashing with a piped diff can be given instead: "{instead}, or
// have git produce the diff (--base <ref>)".
std::string or_have_git_produce_the_diff(std::string_view instead);

// The checked-out branch, else `fallback`. Never fails.
std::string current_branch_label(const std::filesystem::path& root, const std::string& fallback);
// "staged changes" / "working-tree changes" / "local changes" by diff source.
std::string fallback_label(const LocalDiffOptions& src);

// `intent` as given, else the file's text, read as far as `keep_chars` characters
// need (a stream such as /dev/stdin too) and cut there: the review clips the intent
// to those characters anyway.
std::optional<std::string> read_intent(const std::optional<std::string>& intent,
                                       const std::optional<std::filesystem::path>& intent_file,
                                       uint64_t keep_chars);
// Literal text, `@path` (the file's contents) or `@-` (standard input).
std::string read_arg_value(const std::string& value);
// Whether read_arg_value reads standard input for `value`: `@-`, or `@path` with a
// path naming it.
bool arg_value_reads_stdin(const std::string& value);

// Standard input is read to this bound, far above any real diff, so input that
// never ends (`< /dev/zero`) is refused instead of filling the memory.
inline constexpr uint64_t kMaxStdinBytes = uint64_t{1} << 30;

// Whole standard input, which must be valid UTF-8 and at most `max_bytes`.
std::string read_stdin_utf8(uint64_t max_bytes = kMaxStdinBytes);

}  // namespace zentrivo::cli
