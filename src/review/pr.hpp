// The pull-request review: metadata, base-branch settings, diff, dependency scan,
// preparation, context from the head's files, samples, finishing and the
// deterministic notes, the post on the pull request, then the run-log record.
// Called by the command line (`review-pr`, the flat pull-request mode) and the MCP
// tool `review_pr`.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "core/error.hpp"
#include "diff/diff.hpp"
#include "providers/types.hpp"
#include "review/backend.hpp"
#include "review/output.hpp"
#include "review/run_log.hpp"

namespace zentrivo::review {

// What the model read of the reviewed diff, of which it was sent the first
// `sent_bytes` bytes (llm::diff_sent): the distinct paths of the sections it was
// sent whole that hold a hunk or change no line at all (a pure rename, a mode
// change), and the paths of a section the cut falls in, read through the last
// new-side line sent whole; each by its new and its old path (a renamed file was
// read under both; a copy's source only through a section of its own), in diff
// order.
struct ReadPaths {
  std::vector<std::string> whole;
  std::vector<PartlyRead> partly;
};
ReadPaths read_paths(std::string_view diff, size_t sent_bytes);
// The distinct paths, new and old, of every section of a pull request's diff
// (`sections`: its split_spans), in diff order: the paths it changes. A changed path
// the review did not read keeps the bot's earlier comments; a path no longer changed
// lets them be settled.
std::vector<std::string> changed_paths(std::string_view diff,
                                       const std::vector<diff::SectionSpan>& sections);

// True when the host reports no permission; otherwise exactly "admin", "write" or
// "maintain" after ASCII lower-casing.
bool author_has_write_access(const PrMeta& meta);

// Whether the diff touches the repository root's `.vexil.toml`.
bool diff_touches_repo_config(std::string_view diff);

// What a run-log record is built from besides the settings.
struct RunLogInput {
  ReviewFunnel funnel;
  std::chrono::steady_clock::time_point start;
  const RunReviewOutput* output = nullptr;
  const PrMeta* meta = nullptr;
  std::vector<std::optional<uint64_t>> anchored_lines;
  std::vector<std::optional<uint64_t>> typed_lines;
  uint64_t diff_bytes = 0;
  uint64_t advisories = 0;
  bool dry_run = false;
  bool diff_truncated = false;
  bool truncated_salvage = false;
};

// Builds the record and appends it; nothing at all without a run-log sink.
void write_run_log_record(const Config& config, const RunLogInput& input);

// A review whose post on the pull request failed. The model was paid for and some
// inline comments may be up, so the review is kept for the caller to show, marked
// posted only when the host took some of its writes (PostPartlyWritten); it is
// already in the run log. The error is the post's own.
class PostFailed : public Error {
 public:
  PostFailed(const Error& cause, RunReviewOutput output)
      : Error(cause), output_(std::move(output)) {}
  const RunReviewOutput& output() const { return output_; }

 private:
  RunReviewOutput output_;
};

// Reviews one pull request and, unless `dry_run`, posts the review on it (the
// summary, and the inline comments reconciled with the bot's earlier ones). With
// `post_placeholder` (and not a dry run) a pending-status comment goes up first;
// its failure only warns. Throws NothingToReview (not local) when nothing
// reviewable or deterministic is left, after replacing a placeholder it posted,
// and PostFailed when the review's post fails.
RunReviewOutput review_pull_request(const Config& config, Backend& backend,
                                    std::string_view provider, const std::string& repo, uint64_t pr,
                                    bool dry_run, bool post_placeholder);

}  // namespace zentrivo::review
