// The whole-file review: deep-reviews one file of a checkout on request (the
// whole file, not a diff) and reports it as a FileReviewOutput. Refusals (an
// excluded path, a missing file) are outcomes, not errors. Called by the command
// line (`review-file`) and the MCP server; `read_repo_file` also serves the finding
// investigation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/config.hpp"
#include "core/json.hpp"
#include "core/numbered_lines.hpp"
#include "llm/contract.hpp"
#include "review/backend.hpp"

namespace zentrivo::review {

extern const std::string_view FILE_REVIEW_SYSTEM_PROMPT;

struct LocalSource {
  std::string repo_root;  // as the caller gave it
};
struct PrSource {
  std::string provider;
  std::string repo;
  uint64_t pr = 0;
  std::string git_ref;
};
using FileSource = std::variant<LocalSource, PrSource>;

struct Reviewed {
  std::string summary;
  std::string recommendation;
  std::vector<llm::Finding> findings;
};
struct Excluded {
  std::string reason;
};
struct NotFound {
  std::string reason;
};
using FileReviewOutcome = std::variant<Reviewed, Excluded, NotFound>;

struct FileReviewOutput {
  std::string path;  // as the caller gave it
  FileSource source;
  FileReviewOutcome outcome;
  std::string summary_markdown;

  json::Ordered serialize() const;
};

json::Sorted file_review_output_root_schema();

// Resolving a path inside a checkout: the canonical file, or why not.
struct Resolved {
  std::filesystem::path path;
};
using RepoFile = std::variant<Resolved, Excluded, NotFound>;
RepoFile read_repo_file(const Config& config, const std::filesystem::path& repo_root,
                        std::string_view path);

bool path_passes_filters(const Config& config, std::string_view path);
std::string excluded_path_message(std::string_view path);

std::string render_file_review(std::string_view path, std::string_view summary,
                               std::string_view recommendation,
                               const std::vector<llm::Finding>& findings);
FileReviewOutput render_file_refusal(std::string_view path, FileSource source,
                                     FileReviewOutcome outcome);

// `content` numbered and cut to MAX_DIFF_CHARS characters, then reviewed.
FileReviewOutput review_whole_file(const Config& config, Backend& backend, std::string_view path,
                                   std::string_view content, FileSource source);
// The review of a file already numbered within MAX_DIFF_CHARS characters (the
// truncation note follows its cut()).
FileReviewOutput review_numbered_file(const Config& config, Backend& backend, std::string_view path,
                                      const text::NumberedLines& numbered, FileSource source);
FileReviewOutput review_file_local(const Config& config, Backend& backend,
                                   const std::filesystem::path& repo_root, std::string_view path);
// The file as it is at the pull request's head (its base branch when the host
// reports no head), under the base branch's `.vexil.toml`.
FileReviewOutput review_file_at_pr_head(const Config& config, Backend& backend,
                                        std::string_view provider, std::string_view repo,
                                        uint64_t pr, std::string_view path);

}  // namespace zentrivo::review
