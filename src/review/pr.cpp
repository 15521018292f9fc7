#include "review/pr.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <unordered_set>

#include "code/changemap.hpp"
#include "code/structure.hpp"
#include "config/repo_config.hpp"
#include "core/byte_vectors.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "diff/diff.hpp"
#include "http/client.hpp"
#include "llm/chat.hpp"
#include "providers/mod.hpp"
#include "review/change_map_sections.hpp"
#include "review/clone.hpp"
#include "review/dependency_scan.hpp"
#include "review/finish.hpp"
#include "review/nothing_to_review.hpp"
#include "review/pipeline.hpp"
#include "review/pr_host.hpp"
#include "review/prepare_diff.hpp"
#include "review/render.hpp"
#include "review/request.hpp"
#include "review/samples.hpp"
#include "review/withheld.hpp"

namespace zentrivo::review {

namespace {

constexpr std::string_view kNoWriteAccessNote =
    "_This PR's author does not have write access to this repository, so the review read the "
    "diff only: no clone, no repository tools. Cross-file effects may be missed._";
constexpr std::string_view kRepoConfigNote =
    "_This PR changes `.vexil.toml`. Reviews read it from the base branch, so this review ran "
    "on the current settings and the change takes effect once merged._";

// The changed files' texts at the head, one fetch at a time; a file that is
// missing, too large or cannot be fetched is left out of the map.
code::changemap::Built build_from_head(const providers::Session& host, const std::string& head,
                                       const code::Options& options, std::string_view diff,
                                       code::changemap::MapDetail detail) {
  std::vector<code::changemap::InputFile> files;
  for (auto& changed : code::structure::changed_files(options, diff)) {
    std::optional<std::string> text;
    try {
      text = host.file_at(head, changed.path);
    } catch (const std::exception&) {
      continue;
    }
    if (!text || text->size() > code::changemap::MAX_FILE_BYTES) continue;
    files.emplace_back(std::move(changed), std::move(*text));
  }
  return code::changemap::build(options, diff, files, detail);
}

// Git's extended header lines: a section of nothing else changes no line of its
// file (a pure rename or copy, a mode change, an empty file added or deleted).
constexpr std::string_view kHeaderOnlyLines[] = {
    "diff --git ",          "old mode ",      "new mode ",
    "deleted file mode ",   "new file mode ", "similarity index ",
    "dissimilarity index ", "rename from ",   "rename to ",
    "copy from ",           "copy to ",       "index "};

// How far a section of the reviewed diff showed the model its file.
struct SectionRead {
  bool whole = false;               // every line the section changes was shown
  std::optional<uint64_t> through;  // else: the last new-side line shown, if any
};

// `section` read through its first `sent` bytes. A section without a hunk (a
// patch the host withheld, a diff too large to send, a binary file) showed the
// model nothing of the file, unless it changes no line at all: then there is
// nothing in it to flag.
SectionRead section_read(std::string_view section, size_t sent) {
  SectionRead read;
  if (sent >= section.size()) {
    bool hunk = false;
    bool header_only = true;
    diff::walk_diff(section, [&](const diff::DiffLine& line, const std::optional<std::string>&) {
      hunk = hunk || line.kind == diff::LineKind::HunkHeader;
      header_only =
          header_only && std::any_of(std::begin(kHeaderOnlyLines), std::end(kHeaderOnlyLines),
                                     [&](std::string_view h) { return line.line.starts_with(h); });
    });
    read.whole = hunk || header_only;
    return read;
  }
  // Only lines sent up to their line feed count: the one the cut falls in was not
  // seen whole.
  const size_t last_feed = sent == 0 ? std::string_view::npos : section.rfind('\n', sent - 1);
  if (last_feed == std::string_view::npos) return read;
  diff::walk_diff(section.substr(0, last_feed + 1),
                  [&](const diff::DiffLine& line, const std::optional<std::string>&) {
                    if (line.kind == diff::LineKind::Context || line.kind == diff::LineKind::Added)
                      read.through = line.new_line;
                  });
  return read;
}

// A section's old-side path, from its header lines before the first hunk: "rename
// from" or the "--- " line; none for a file the change adds, nor for a copy, which
// leaves its source as it was: the source is read and changed only through a
// section of its own.
std::optional<std::string> old_path_of(std::string_view section) {
  constexpr std::string_view kRenameFrom = "rename from ";
  size_t pos = 0;
  while (pos < section.size()) {
    const size_t nl = section.find('\n', pos);
    std::string_view line = section.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
    pos = nl == std::string_view::npos ? section.size() : nl + 1;
    if (line.starts_with("@@")) break;
    if (line.starts_with("copy from ")) return std::nullopt;
    if (line.starts_with(kRenameFrom))
      return diff::unquote_path(text::trim(line.substr(kRenameFrom.size())));
    if (!line.starts_with("--- ")) continue;
    std::string path = diff::unquote_path(text::trim(line.substr(4)));
    if (path == "/dev/null") return std::nullopt;
    if (path.starts_with("a/")) path.erase(0, 2);
    return path;
  }
  return std::nullopt;
}

// A section's new path and its old one, when they are known and differ.
std::vector<std::string> names_of(const diff::SectionSpan& span, std::string_view section) {
  std::vector<std::string> names;
  if (!span.path.empty()) names.push_back(span.path);
  if (auto old = old_path_of(section); old && !old->empty() && *old != span.path)
    names.push_back(std::move(*old));
  return names;
}

// The paths of sections, each once, in diff order.
class PathsOnce {
 public:
  void add(const diff::SectionSpan& span, std::string_view section) {
    for (auto& name : names_of(span, section)) {
      // A pull request may change thousands of files.
      if (seen_.insert(name).second) paths.push_back(std::move(name));
    }
  }
  std::vector<std::string> paths;

 private:
  std::unordered_set<std::string> seen_;
};

// The findings the summary lists instead of commenting inline, each with the body
// its inline comment would carry (no line of the diff, so no suggestion block):
// still reported, so each keeps its thread.
std::vector<ListedFinding> listed_findings(const Config& config, const HostCapabilities& host,
                                           const std::vector<llm::Finding>& findings,
                                           const std::vector<std::optional<uint64_t>>& anchored) {
  std::vector<ListedFinding> out;
  for (size_t i = 0; i < findings.size(); ++i) {
    if (i < anchored.size() && anchored[i]) continue;
    out.push_back({findings[i].file,
                   render_inline_comment(config, host, findings[i], nullptr, 0, false).body,
                   findings[i].line});
  }
  return out;
}

// Posts the review unless a dry run and marks `out` posted: the host took its
// writes, or some of them before the post failed. A failure is handed back, not
// thrown: the review is recorded in the run log before it is raised.
std::optional<Error> post_unless_dry_run(const providers::Session& host, const PrMeta& meta,
                                         const ReviewPost& post, bool dry_run,
                                         RunReviewOutput& out) {
  if (dry_run) return std::nullopt;
  try {
    out.comment_url = host.post_review(post, meta.head_sha);
    out.posted = true;
  } catch (const PostPartlyWritten& e) {
    out.posted = true;
    return e;
  } catch (const Error& e) {
    return e;
  }
  return std::nullopt;
}

}  // namespace

ReadPaths read_paths(std::string_view diff, size_t sent_bytes) {
  ReadPaths out;
  PathsOnce whole;
  for (const auto& span : diff::split_spans(diff)) {
    if (span.begin >= sent_bytes) break;
    const std::string_view section = diff.substr(span.begin, span.end - span.begin);
    const SectionRead read = section_read(section, sent_bytes - span.begin);
    if (read.whole) {
      whole.add(span, section);
    } else if (read.through) {
      // The cut falls here: what an earlier section of the file showed does not
      // make the rest of it read.
      for (auto& name : names_of(span, section)) {
        std::erase(whole.paths, name);
        out.partly.push_back({std::move(name), *read.through});
      }
    }
  }
  out.whole = std::move(whole.paths);
  return out;
}

std::vector<std::string> changed_paths(std::string_view diff,
                                       const std::vector<diff::SectionSpan>& sections) {
  PathsOnce changed;
  for (const auto& span : sections)
    changed.add(span, diff.substr(span.begin, span.end - span.begin));
  return std::move(changed.paths);
}

bool author_has_write_access(const PrMeta& meta) {
  if (!meta.author_permission) return true;
  const std::string p = text::ascii_lower(*meta.author_permission);
  return p == "admin" || p == "write" || p == "maintain";
}

bool diff_touches_repo_config(std::string_view diff) {
  // Each line that counts names the file, so only the lines holding its name are
  // read: a search over a large diff instead of a walk over its millions of lines.
  for (size_t hit = bytes::find(diff, 0, config::FILE_NAME); hit != std::string_view::npos;
       hit = bytes::find(diff, hit + 1, config::FILE_NAME)) {
    const size_t start = diff.rfind('\n', hit) + 1;  // npos + 1 is 0
    const size_t nl = diff.find('\n', hit);
    std::string_view line = diff.substr(start, nl == std::string_view::npos ? nl : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    for (std::string_view lead : {"--- a/", "+++ b/", "rename from ", "rename to ", "copy to "}) {
      if (line.starts_with(lead) && line.substr(lead.size()) == config::FILE_NAME) return true;
    }
  }
  return false;
}

void write_run_log_record(const Config& config, const RunLogInput& in) {
  if (!config.run_log) return;
  const RunReviewOutput& out = *in.output;
  RunLogRecord r;
  r.ts_unix = unix_seconds_now();
  r.provider = out.provider;
  r.repo = out.repo;
  r.pr = out.pr;
  r.head_sha = in.meta->head_sha;
  r.base_branch = in.meta->base_branch;
  r.model = out.model;
  r.dry_run = in.dry_run;
  r.posted = out.posted;
  r.ci_status_known = in.meta->ci_status.has_value();
  r.diff_bytes = in.diff_bytes;
  r.diff_truncated = in.diff_truncated;
  r.advisories = in.advisories;
  r.truncated_salvage = in.truncated_salvage;
  r.recommendation = out.recommendation;
  r.funnel = in.funnel;
  for (size_t i = 0; i < out.findings_detail.size(); ++i) {
    const llm::Finding& f = out.findings_detail[i];
    auto anchored = i < in.anchored_lines.size() ? in.anchored_lines[i] : std::nullopt;
    RunLogFinding rf = RunLogFinding::from_finding(f, anchored);
    if (i < in.typed_lines.size()) rf.typed_line = in.typed_lines[i];
    r.findings.push_back(std::move(rf));
  }
  r.usage = out.usage;
  r.duration_ms = elapsed_ms(in.start);
  append_run_log(*config.run_log, r);
}

RunReviewOutput review_pull_request(const Config& config, Backend& backend,
                                    std::string_view provider, const std::string& repo, uint64_t pr,
                                    bool dry_run, bool post_placeholder) {
  const auto start = std::chrono::steady_clock::now();
  http::Client client;
  const auto host = open_pull_request(provider, client, config, repo, pr);
  const std::string_view kind_name = providers::kind_name(host->kind());
  const HostCapabilities& shows = providers::capabilities(host->kind());

  const PrMeta meta = host->meta();
  const Config merged = load_pr_review_config(*host, config, meta);
  const std::optional<size_t> summary_chars =
      providers::summary_body_room(shows, merged.comment_marker);

  // Every post updates the one summary comment, so whatever this run posts last
  // replaces the placeholder.
  bool placeholder_posted = false;
  if (post_placeholder && !dry_run) {
    try {
      host->post_review({.body = pending_status_body(), .comments = {}, .reviewed_paths = {}},
                        meta.head_sha);
      placeholder_posted = true;
    } catch (const Error& e) {
      spdlog::warn("placeholder comment failed for {}#{}: {}", repo, pr, e.full());
    }
  }

  PrDiff from_host = host->diff();
  std::string raw_diff = std::move(from_host.text);
  warn_withheld(from_host.withheld, repo, pr);
  const std::string notice = withheld_notice(from_host.withheld);
  deps::ScanResult scan = scan_dependencies(client, merged, raw_diff, repo, pr, from_host.withheld);
  const bool touches_repo_config = diff_touches_repo_config(raw_diff);
  // Split once: the changed paths and the preparation read the same sections.
  std::vector<diff::SectionSpan> sections = diff::split_spans(raw_diff);
  const std::vector<std::string> changed = changed_paths(raw_diff, sections);
  // Taken over, not copied: a diff shown whole becomes the prompt's text as it is.
  PreparedDiff prepared = prepare_owned_diff(merged, std::move(raw_diff), std::move(sections));

  if (text::trim(prepared.text).empty()) {
    auto only = advisory_only_review(merged, kind_name, repo, pr, std::move(scan),
                                     std::move(prepared.hygiene_findings), summary_chars, notice);
    if (!only) {
      if (placeholder_posted) {
        with_context("nothing to review, but the placeholder could not be replaced", [&] {
          host->post_review(
              {.body = render_no_reviewable_summary("", {}), .comments = {}, .reviewed_paths = {}},
              meta.head_sha);
        });
      }
      throw NothingToReview(false);
    }
    // Nothing was reviewed, so no earlier comment is settled by this post.
    auto failed = post_unless_dry_run(
        *host, meta, {.body = only->output.summary_markdown, .comments = {}, .reviewed_paths = {}},
        dry_run, only->output);
    write_run_log_record(merged, {.funnel = only->funnel,
                                  .start = start,
                                  .output = &only->output,
                                  .meta = &meta,
                                  .advisories = only->output.advisories_found(),
                                  .dry_run = dry_run});
    if (failed) throw PostFailed(*failed, std::move(only->output));
    return std::move(only->output);
  }

  ChangeMapBuilder from_head;
  if (meta.head_sha && !meta.head_sha->empty()) {
    from_head = [&](const code::Options& options, std::string_view packed,
                    code::changemap::MapDetail detail) {
      return build_from_head(*host, *meta.head_sha, options, packed, detail);
    };
  }
  PipelineRequest built =
      build_pipeline_request(merged, meta, std::move(prepared.text), prepared.note,
                             fmt::format("{}#{}", repo, pr), from_head);

  // The clone an agentic sample makes lives until this review returns.
  AgenticCloneCell clone_cell;
  const bool allow_tools = author_has_write_access(meta);
  if (!allow_tools)
    spdlog::info("{}#{}: author is {} on the repository, reviewing the diff only", repo, pr,
                 *meta.author_permission);

  ReviewRequest& request = built.request;
  request.clone_source = host->kind();
  request.clone_cell = &clone_cell;
  request.allow_tools = allow_tools;

  SampledReview sampled = run_review_samples(backend, merged, request);
  const bool salvaged = sampled.review.summary.find(llm::TRUNCATION_FOOTER) != std::string::npos;
  FinishedReview finished = finish_review(std::move(prepared.hygiene_findings), merged, backend,
                                          shows, meta, request.diff, sampled.review);
  finished.funnel.sample_agreement = sampled.sample_agreement;
  finished.funnel.samples = sampled.samples;
  finished.funnel.sample_total = sampled.sample_total;

  std::vector<SummarySection>& appended = finished.summary.sections;
  // First: what the host withheld bears on everything after it.
  if (!notice.empty()) appended.push_back({notice, std::nullopt});
  append_advisories(appended, scan);
  if (!allow_tools && backend.agentic_enabled(merged))
    appended.push_back({std::string(kNoWriteAccessNote), std::nullopt});
  if (touches_repo_config) appended.push_back({std::string(kRepoConfigNote), std::nullopt});
  append_change_map_sections(merged, shows, built.map, finished.findings, appended);

  RunReviewOutput out;
  out.provider = std::string(kind_name);
  out.repo = repo;
  out.pr = pr;
  fill_review_output(out, sampled, finished, summary_chars);
  take_scan(out, std::move(scan));

  ReadPaths read =
      read_paths(request.diff, llm::diff_sent(request.diff, merged.max_diff_chars).size());
  const std::unordered_set<std::string> whole(read.whole.begin(), read.whole.end());
  std::vector<std::string> unread;
  for (const auto& path : changed)
    if (!whole.count(path)) unread.push_back(path);
  auto failed = post_unless_dry_run(
      *host, meta,
      {.body = out.summary_markdown,
       .comments = out.inline_detail,
       .reviewed_paths = std::move(read.whole),
       .unread_paths = std::move(unread),
       .listed = listed_findings(merged, shows, out.findings_detail, finished.anchored_lines),
       .partly_read = std::move(read.partly),
       .changes_complete = from_host.complete},
      dry_run, out);

  write_run_log_record(merged, {.funnel = finished.funnel,
                                .start = start,
                                .output = &out,
                                .meta = &meta,
                                .anchored_lines = std::move(finished.anchored_lines),
                                .typed_lines = std::move(finished.typed_lines),
                                .diff_bytes = request.diff.size(),
                                .advisories = out.advisories_found(),
                                .dry_run = dry_run,
                                .diff_truncated = prepared.truncated,
                                .truncated_salvage = salvaged});
  if (failed) throw PostFailed(*failed, std::move(out));
  return out;
}

}  // namespace zentrivo::review
