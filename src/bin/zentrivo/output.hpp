// Where results and messages go: standard output carries results only, standard
// error everything diagnostic. Also the two output settings the top level needs
// when a review ends empty, derived once from the parsed command line, the
// readable block of a review, and `--json-out` files written atomically.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "bin/zentrivo/args.hpp"
#include "core/json.hpp"
#include "review/output.hpp"

namespace zentrivo::cli {

struct OutputSettings {
  // The run prints the readable block and has no `--fail-on` gate, so an empty
  // review may end quietly with status 0.
  bool quiet_when_empty = false;
  std::optional<std::filesystem::path> json_out;
};

OutputSettings output_settings(const Args& args);

// Writes all of `text` as given (no line break added) and flushes. A failed write
// of standard output throws (platform::write_stdout); standard error is best effort,
// having nowhere to report its own failure.
void write_stdout(std::string_view text);
void write_stderr(std::string_view text);

// One compact JSON document and "\n" on standard output.
void print_json(const json::Ordered& doc);

// `post_failed`: the review's post failed, after the host took some of it when
// `out.posted` says so.
void print_human_review(const review::RunReviewOutput& out, bool local, bool dry_run,
                        bool post_failed = false);

// The readable block or the JSON line, then `json_out` when set.
void emit_review_output(const review::RunReviewOutput& out, bool readable, bool local, bool dry_run,
                        const std::optional<std::filesystem::path>& json_out,
                        bool post_failed = false);

// Writes the compact JSON (no final line break) to `target` so that a reader sees
// either the previous file or the complete new one; through a symbolic link, the
// same holds for the file it names, and the link stays. Devices and FIFOs are
// written in place.
void write_json_atomic(const std::filesystem::path& target, const review::RunReviewOutput& out);

}  // namespace zentrivo::cli
