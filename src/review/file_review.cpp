/*
 * Reviews one complete source file with the model and returns a record holding the outcome and its
 * Markdown. review_file_local and review_file_at_pr_head are the two ways in: each merges the
 * repository's settings into the caller's, checks the path, gets the content and ends in
 * review_numbered_file, which asks the model, then filters, sorts, caps and renders the findings.
 * The merge must come before the path check because the filters are read from the merged settings.
 * A refused or missing path goes through render_file_refusal without a model call, while a reply
 * without JSON throws.
 */
#include "review/file_review.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "config/repo_config.hpp"
#include "core/error.hpp"
#include "core/markdown.hpp"
#include "core/text.hpp"
#include "diff/filter.hpp"
#include "llm/chat.hpp"
#include "platform/paths.hpp"
#include "providers/mod.hpp"
#include "repo/access.hpp"
#include "review/findings.hpp"
#include "review/pr_host.hpp"
#include "review/render.hpp"

namespace zentrivo::review {

namespace fs = std::filesystem;

// The model can be asked for line numbers because the text it gets is already numbered. The keys
// named here are what the parsed review is built from, so a change of shape has to be made in the
// reader as well.
const std::string_view FILE_REVIEW_SYSTEM_PROMPT =
    "You are an expert software engineer deep-reviewing an ENTIRE source file on request (not a "
    "diff). You are given the full file with 1-indexed line numbers.\n"
    "\n"
    "Analyze the whole file for security vulnerabilities, correctness bugs, error/resource "
    "handling, and clear code-quality problems. Findings may be on ANY line.\n"
    "\n"
    "Return ONLY a JSON object \xE2\x80\x94 no markdown fences, no prose around it \xE2\x80\x94 "
    "with exactly this shape:\n"
    "{\n"
    "  \"summary\": \"<1-2 sentence overall assessment of the file>\",\n"
    "  \"recommendation\": \"BLOCK\" | \"APPROVE WITH CHANGES\" | \"APPROVE\",\n"
    "  \"findings\": [\n"
    "    { \"severity\": \"BLOCKING\" | \"HIGH\" | \"MEDIUM\" | \"LOW\",\n"
    "      \"file\": \"<the file path>\",\n"
    "      \"line\": <1-indexed line number in this file, or null>,\n"
    "      \"body\": \"<one sentence describing the problem, then ' Fix: ' and a concrete fix>\",\n"
    "      \"confidence\": <integer 0-100 \xE2\x80\x94 your confidence a senior reviewer would "
    "flag "
    "this> }\n"
    "  ]\n"
    "}\n"
    "Rules: `line` is a line number shown in this file. Prioritize real security/correctness "
    "issues; be specific and concise; do NOT report speculative concerns or style nits. If the "
    "file is clean, return \"findings\": []. Output only the JSON object.";

namespace {

// Starts with a newline because it is put straight after the path on the prompt's "File:" line.
constexpr std::string_view kTruncatedNote =
    "\n[NOTE: file truncated to the size limit \xE2\x80\x94 review what is shown]";

// The kind value tells a reader which keys to expect. Keys and values have to agree with the
// FileSource branches in file_review_output_root_schema. A third alternative added to the variant
// would still compile here and make std::get throw at run time.
json::Ordered source_json(const FileSource& source) {
  json::Ordered o = json::Ordered::object();
  if (const auto* l = std::get_if<LocalSource>(&source)) {
    o["kind"] = "local";
    o["repoRoot"] = l->repo_root;
  } else {
    const auto& p = std::get<PrSource>(source);
    o["kind"] = "pr";
    o["provider"] = p.provider;
    o["repo"] = p.repo;
    o["pr"] = p.pr;
    o["gitRef"] = p.git_ref;
  }
  return o;
}

// The status strings are repeated as constants in the schema's outcome branches, so both places
// must change together. As in source_json, the last branch assumes that no further alternative
// exists.
json::Ordered outcome_json(const FileReviewOutcome& outcome) {
  json::Ordered o = json::Ordered::object();
  if (const auto* r = std::get_if<Reviewed>(&outcome)) {
    o["status"] = "reviewed";
    o["summary"] = r->summary;
    o["recommendation"] = r->recommendation;
    json::Ordered list = json::Ordered::array();
    for (const auto& f : r->findings) list.push_back(f.serialize());
    o["findings"] = std::move(list);
  } else if (const auto* e = std::get_if<Excluded>(&outcome)) {
    o["status"] = "excluded";
    o["reason"] = e->reason;
  } else {
    o["status"] = "notFound";
    o["reason"] = std::get<NotFound>(outcome).reason;
  }
  return o;
}

std::string generic_slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

}  // namespace

json::Ordered FileReviewOutput::serialize() const {
  json::Ordered o = json::Ordered::object();
  o["path"] = path;
  o["source"] = source_json(source);
  o["outcome"] = outcome_json(outcome);
  o["summaryMarkdown"] = summary_markdown;
  return o;
}

json::Sorted file_review_output_root_schema() {
  using J = json::Sorted;
  J str = {{"type", "string"}};
  // A constant string in each branch keeps the oneOf alternatives apart. Excluded and NotFound
  // both carry just a reason, so without it one object would match both and fail oneOf.
  auto tag = [](const char* value) { return J{{"type", "string"}, {"const", value}}; };
  J file_source = {
      {"description", "Where the reviewed file was read from."},
      {"oneOf",
       {J{{"type", "object"},
          {"description", "A checkout on disk."},
          {"properties", {{"repoRoot", str}, {"kind", tag("local")}}},
          {"required", {"kind", "repoRoot"}}},
        J{{"type", "object"},
          {"description",
           "A host, at a specific ref \xE2\x80\x94 named, because \"the file\" is meaningless\n"
           "without saying which revision of it was read."},
          {"properties",
           {{"provider", str},
            {"repo", str},
            {"pr", {{"type", "integer"}, {"format", "uint64"}, {"minimum", 0}}},
            {"gitRef", str},
            {"kind", tag("pr")}}},
          {"required", {"kind", "provider", "repo", "pr", "gitRef"}}}}},
  };
  J outcome = {
      {"description",
       "What came of the request.\n\n"
       "Refusals are outcomes, not errors. A caller needs to tell \"this path is\n"
       "excluded by the repository's own rules\" from \"the reviewer crashed\", and an\n"
       "agent that receives the first as an `Err` will retry it forever."},
      {"oneOf",
       {J{{"type", "object"},
          {"description", "The file was read and reviewed."},
          {"properties",
           {{"summary", str},
            {"recommendation", str},
            {"findings",
             {{"type", "array"},
              {"items", json::schema_ref("Finding")},
              {"description",
               "After the confidence floor, severity sort and cap \xE2\x80\x94 the same policy a\n"
               "diff review applies, so a finding here means what it means there."}}},
            {"status", tag("reviewed")}}},
          {"required", {"status", "summary", "recommendation", "findings"}}},
        J{{"type", "object"},
          {"description", "The path is excluded by this repository's review file filters."},
          {"properties", {{"reason", str}, {"status", tag("excluded")}}},
          {"required", {"status", "reason"}}},
        J{{"type", "object"},
          {"description", "No such file at the resolved source."},
          {"properties", {{"reason", str}, {"status", tag("notFound")}}},
          {"required", {"status", "reason"}}}}},
  };
  J schema = {
      {"description", "One file review."},
      {"type", "object"},
      {"properties",
       {{"path", str},
        {"source", json::schema_ref("FileSource")},
        {"outcome", json::schema_ref("FileReviewOutcome")},
        {"summaryMarkdown",
         {{"type", "string"},
          {"description",
           "The result as a comment body \xE2\x80\x94 what the PR command posts, and what a CLI\n"
           "caller prints. Rendered even when nothing is posted, so `--json` and a\n"
           "posted comment cannot say different things.\n\n"
           "There is deliberately no `posted` flag and no comment link here: a file\n"
           "review never posts anything itself. Two fields that no code path ever\n"
           "fills in would still be read by every consumer of this wire contract,\n"
           "and a `posted: false` that is always false, or a link that is always\n"
           "missing, says something false about what happened. A caller that posts\n"
           "the markdown knows where it put it; the record only says what was\n"
           "reviewed, from where, and what came of it.\n"
           "Nothing here is a promise about a later post."}}}}},
      {"required", {"path", "source", "outcome", "summaryMarkdown"}},
  };
  // Each name given to schema_ref above needs an entry under the same name here, or the reference
  // points at nothing.
  J defs = {
      {"FileReviewOutcome", outcome},
      {"FileSource", file_source},
      {"Finding", llm::Finding::json_schema()},
  };
  return json::root_schema("FileReviewOutput", std::move(schema), std::move(defs));
}

bool path_passes_filters(const Config& config, std::string_view path) {
  return diff::is_included_path(path, config.include_globs, config.exclude_globs);
}

std::string excluded_path_message(std::string_view path) {
  return fmt::format("{} is excluded by this repository's review file filters, so it was not read.",
                     markdown::code_span(path));
}

std::string outside_path_message(std::string_view path) {
  return fmt::format("{} must be a path inside the repository, relative to its root.",
                     markdown::code_span(path));
}

// Judges the path's text first and the disk second, so an excluded path gets the same answer
// whether or not the file exists. The config must already hold the repository's overrides, since
// its globs decide what may be read.
RepoFile read_repo_file(const Config& config, const fs::path& repo_root, std::string_view path) {
  const auto not_inside = [&] { return Excluded{outside_path_message(path)}; };
  // Checkout access reads "/x" as "x"; here the caller must name the file from the root.
  if (path.starts_with('/') || path.starts_with('\\') ||
      platform::path_from_utf8(path).is_absolute())
    return not_inside();
  // An escape gets the same wording as an absolute path; other refusals keep the message they came
  // with.
  if (auto refusal = repo::refuse_by_form(path)) {
    if (refusal->kind == repo::Resolution::Escapes) return not_inside();
    return Excluded{std::move(refusal->message)};
  }
  if (!path_passes_filters(config, path)) return Excluded{excluded_path_message(path)};

  const repo::Resolution where = repo::try_resolve_path(repo_root, path);
  switch (where.kind) {
    case repo::Resolution::Resolved:
      break;
    case repo::Resolution::NoRoot:
      return NotFound{fmt::format("no repository at {}", platform::path_to_utf8(repo_root))};
    case repo::Resolution::NotFound: {
      // In the system's own separators, so a message never shows both kinds.
      const std::string joined =
          platform::path_to_utf8((where.root / platform::path_from_utf8(path)).make_preferred());
      // Only a missing file is reported as "no file". Another cause, such as denied permission, is
      // still a NotFound outcome but carries the system's own message.
      if (where.cause == std::errc::no_such_file_or_directory)
        return NotFound{fmt::format("no file at {}", joined)};
      return NotFound{fmt::format("cannot read {}: {}", joined, where.cause.message())};
    }
    // A path that looks fine as text can still lead out of the checkout once resolved, for example
    // through a symbolic link.
    case repo::Resolution::Escapes:
      return Excluded{fmt::format("{} resolves outside the repository and was not read.",
                                  markdown::code_span(path))};
    case repo::Resolution::GitDirectory:
    case repo::Resolution::Device:
      return Excluded{where.message};
  }
  // Only the Resolved case leaves the switch; the other cases have returned.
  const fs::path& file = where.path;
  std::string relative =
      generic_slashes(platform::path_to_utf8(file.lexically_relative(where.root)));
  // The filters run again on the file actually reached. If docs/a.txt links to private/b.txt, the
  // first check saw docs/a.txt, and without this one a glob excluding private would not apply. The
  // message then names the target, not the path that was asked for.
  if (relative != path && !path_passes_filters(config, relative))
    return Excluded{excluded_path_message(relative)};
  std::error_code ec;
  // The error_code overload keeps a failed stat an outcome instead of an exception.
  auto status = fs::status(file, ec);
  if (ec)
    return NotFound{fmt::format("cannot stat {}: {}", platform::path_to_utf8(file), ec.message())};
  // Directories end here, as do other entries that are not plain files.
  if (!fs::is_regular_file(status))
    return Excluded{fmt::format("{} is not a regular file.", markdown::code_span(path))};
  return Resolved{file};
}

std::string render_file_review(std::string_view path, std::string_view summary,
                               std::string_view recommendation,
                               const std::vector<llm::Finding>& findings) {
  using markdown::Placement;
  // The summary and recommendation are model output, so both pass through model_text. The
  // placement differs because the summary begins a line and the recommendation follows other text
  // on its line.
  std::string s = fmt::format(
      "\xF0\x9F\x94\x8D **File review \xE2\x80\x94 {}**\n\n{}\n\n**Recommendation:** {}",
      markdown::code_span(path), markdown::model_text(text::trim(summary), Placement::LineStart),
      markdown::model_text(text::trim(recommendation), Placement::AfterText));
  if (findings.empty()) {
    s += "\n\nNo issues found.";
  } else {
    s += "\n\n## Findings";
    for (const auto& f : findings) {
      std::string line = f.line ? fmt::format(" (line {})", *f.line) : "";
      s += review::finding_list_entry(f, markdown::code_span(path) + line);
    }
  }
  s += "\n\n_Automated advisory review \xE2\x80\x94 a human still owns the merge decision._";
  return s;
}

FileReviewOutput render_file_refusal(std::string_view path, FileSource source,
                                     FileReviewOutcome outcome) {
  std::string reason = std::visit(
      [](const auto& o) -> std::string {
        // The branch must be if constexpr because Reviewed has no reason member, so an ordinary if
        // would not compile. A Reviewed outcome passed here would give a body without a reason.
        if constexpr (std::is_same_v<std::decay_t<decltype(o)>, Reviewed>)
          return "";
        else
          return o.reason;
      },
      outcome);
  return FileReviewOutput{std::string(path), std::move(source), std::move(outcome),
                          fmt::format("\xF0\x9F\x94\x8D **File review \xE2\x80\x94 {}**\n\n{}",
                                      markdown::code_span(path), reason)};
}

// For content already in memory. Numbering and cutting use the same config that is then passed on,
// which keeps the prompt within that config's budget.
FileReviewOutput review_whole_file(const Config& config, Backend& backend, std::string_view path,
                                   std::string_view content, FileSource source) {
  return review_numbered_file(config, backend, path,
                              text::number_text(content, config.max_diff_chars), std::move(source));
}

// Sends the text as it is, so the caller must have numbered it and cut it to the budget. Errors
// from the model call or from parsing reach the caller; they are not turned into an outcome.
FileReviewOutput review_numbered_file(const Config& config, Backend& backend, std::string_view path,
                                      const text::NumberedLines& numbered, FileSource source) {
  std::string user =
      fmt::format("File: {}{}\n\n{}", path, numbered.cut() ? kTruncatedNote : std::string_view(),
                  numbered.text());
  std::string system(FILE_REVIEW_SYSTEM_PROMPT);
  // The extra instructions go after the built-in prompt, so the JSON contract stays in place and
  // comes first.
  if (!config.extra_system_prompt.empty()) system += "\n" + config.extra_system_prompt;

  std::string answer = backend.complete(config, system, user);
  auto candidate = llm::extract_json_object(answer);
  if (!candidate)
    throw Error(fmt::format("file review returned no JSON: {}",
                            text::take_chars(answer, text::kQuoteChars)));
  // The callback gives the parser a way to ask the model again when the JSON does not parse. It
  // captures by reference, so it must not be kept beyond this call.
  auto parsed = llm::parse_review_with_repair("file review", *candidate,
                                              [&](std::string_view sys, std::string_view usr) {
                                                return backend.complete_metered(config, sys, usr);
                                              });
  llm::Review review = std::move(parsed.review);

  std::vector<llm::Finding> findings;
  for (auto& f : review.findings) {
    // A finding without a confidence counts as 100 here and passes. With a floor of 70, one at 70
    // stays and one at 65 goes.
    unsigned confidence = f.confidence ? *f.confidence : 100;
    if (confidence >= config.min_confidence) findings.push_back(std::move(f));
  }
  // Higher severity rank first, then higher confidence. A missing confidence counts as 0 here,
  // unlike in the filter above, so it comes after a finding of equal rank at 80. The stable sort
  // leaves ties in the model's order.
  std::stable_sort(findings.begin(), findings.end(), [](const auto& a, const auto& b) {
    int ra = review::severity_rank(a.severity), rb = review::severity_rank(b.severity);
    if (ra != rb) return ra > rb;
    return a.confidence.value_or(0) > b.confidence.value_or(0);
  });
  // Must follow the sort, so that the cap cuts the lowest placed: with 12 findings and a cap of
  // 10, the last two go.
  if (findings.size() > config.max_findings) findings.resize(config.max_findings);

  // Rendered before the return moves the summary, recommendation and findings away; done
  // afterwards, it would read emptied values.
  std::string markdown = render_file_review(path, review.summary, review.recommendation, findings);
  return FileReviewOutput{
      std::string(path), std::move(source),
      Reviewed{std::move(review.summary), std::move(review.recommendation), std::move(findings)},
      std::move(markdown)};
}

FileReviewOutput review_file_local(const Config& config, Backend& backend,
                                   const fs::path& repo_root, std::string_view path) {
  // The root ends up in JSON, so it is made valid UTF-8 first, even if that alters some
  // characters.
  LocalSource source{text::lossy_utf8(platform::path_to_utf8(repo_root))};
  // From here on the merged settings are used for the filters, the budget and the model call
  // alike; the caller's config is not used again.
  Config merged = config::load_local_repo_config(config, repo_root).config;
  auto resolved = read_repo_file(merged, repo_root, path);
  if (auto* e = std::get_if<Excluded>(&resolved)) return render_file_refusal(path, source, *e);
  if (auto* n = std::get_if<NotFound>(&resolved)) return render_file_refusal(path, source, *n);
  const fs::path& file = std::get<Resolved>(resolved).path;
  // Read only as far as the budget goes: what lies past it is never sent.
  const text::NumberedLines numbered = [&] {
    try {
      return repo::number_file_lines(file, std::nullopt, std::nullopt, merged.max_diff_chars);
    } catch (const Error& e) {
      // The path passed the checks but could not be read, so this is an error and not a refusal.
      // The path is added because the inner message may lack it.
      throw Error(fmt::format("reading {}: {}", platform::path_to_utf8(file), e.message()));
    }
  }();
  return review_numbered_file(merged, backend, path, numbered, source);
}

FileReviewOutput review_file_at_pr_head(const Config& config, Backend& backend,
                                        std::string_view provider, std::string_view repo,
                                        uint64_t pr, std::string_view path) {
  http::Client client;
  // The client is declared before the host and therefore destroyed after it, so a host that refers
  // to it stays valid.
  const auto host = review::open_pull_request(provider, client, config, repo, pr);
  PrMeta meta = host->meta();
  Config merged = review::load_pr_review_config(*host, config, meta);
  std::string ref;
  // An empty string counts as missing, for the head and for the base branch. With neither, the
  // function throws even for a path that would have been refused, since the ref is settled first.
  if (meta.head_sha && !meta.head_sha->empty()) {
    ref = *meta.head_sha;
  } else if (meta.base_branch && !meta.base_branch->empty()) {
    ref = *meta.base_branch;
  } else {
    throw Error(fmt::format("no git ref to fetch `{}` against", path));
  }
  // Built before the path checks because refusals record the source too, including the ref that
  // would have been read.
  PrSource source{std::string(providers::kind_name(host->kind())), std::string(repo), pr, ref};
  // The path goes to the host as built, so one that could climb out of the
  // repository or name another endpoint is refused like an outside path locally.
  try {
    providers::check_file_path(path);
  } catch (const Error&) {
    return render_file_refusal(path, source, Excluded{outside_path_message(path)});
  }
  // Comes before the fetch, so an excluded file is never requested from the host.
  if (!path_passes_filters(merged, path)) {
    return render_file_refusal(path, source, Excluded{excluded_path_message(path)});
  }
  auto content = host->file_at(ref, path);
  // Only absent content means not found; an empty file is still content and is reviewed.
  if (!content) {
    return render_file_refusal(
        path, source,
        NotFound{fmt::format("no {} at {}@{}", markdown::code_span(path), repo, ref)});
  }
  return review_whole_file(merged, backend, path, *content, source);
}

}  // namespace zentrivo::review
