/*
 * Lets a model study a clone of the pull request's repository with tools and turns its closing
 * answer into a parsed review. agentic_review checks the settings, obtains the clone, builds the
 * two prompts, runs the tool loop and parses the JSON object found in the final text.
 * agentic_user_message assembles the second prompt from the request's sections, the caller's diff
 * and the blast-radius seed. The order matters: cheap checks come before the clone, and the clone
 * has to stay on disk while the tools read from it.
 */
#include "review/agentic.hpp"

#include <fmt/format.h>

#include "agent/tools.hpp"
#include "code/blast.hpp"
#include "core/text.hpp"
#include "drevmoth/loop_runner.hpp"
#include "http/client.hpp"
#include "llm/chat.hpp"
#include "review/clone.hpp"
#include "review/code_options.hpp"

namespace zentrivo::review {

// agentic_review depends on the closing instruction for a bare JSON object: it extracts one from
// the final text and throws when there is none. A change to the tool list or the reply shape here
// has to go along with the tools handed to the loop and the parser of the review.
const std::string_view AGENTIC_SYSTEM_PROMPT =
    R"PROMPT(You are an expert software engineer reviewing a pull request. You are given the PR's unified diff and READ-ONLY tools to explore the rest of the repository (a clone at the PR head):
- grep(pattern, context?): regex search across the repo. Without `context` you get one line per match — use it to find every site a pattern has. With `context: 1-8` you also get that many lines either side of each match, so you can see what a site DOES without a second call; fewer matches come back, so sweep first and add context on the ones that matter.
- read_file(path, start?, end?): read a file (optionally a 1-indexed line range)
- list_dir(path): list a directory
- references(symbol): call sites of a symbol across the repo, split into callers and tests (a precise shortcut for "who calls this?")

Investigate the change in context: look up the definitions and CALLERS of changed functions, the types they use, related tests, and config. When a `## Blast radius` block is provided, its callers/tests are a name-based candidate list — start from those files instead of re-searching and confirm a caller really calls the changed symbol before relying on it; use `references(symbol)` rather than crafting your own grep for call sites. Be economical: read_file with a NARROW line range (start/end) rather than whole files, and prefer `grep(..., context: N)` over a grep followed by a read_file on every hit. Aim to finish in a few focused lookups, not exhaustive crawling.

When done, respond with ONLY a JSON object (no tools, no prose) of this shape:
{
  "summary": "<1-2 sentence overall summary>",
  "recommendation": "BLOCK" | "APPROVE WITH CHANGES" | "APPROVE",
  "findings": [
    { "severity": "BLOCKING"|"HIGH"|"MEDIUM"|"LOW",
      "file": "<path exactly as in the diff>",
      "line": <new-side line number shown in the diff, or null>,
      "existing_code": "<the line(s) this finding is about, copied verbatim from the diff's new side, or null>",
      "body": "<one sentence problem, then ' Fix: ' and the fix>",
      "confidence": <integer 0-100 — your confidence a senior reviewer would flag this>,
      "suggestion": "<replacement text for `line`, or null — see the suggestion rules>" }
  ]
}
Rules: only raise findings on lines shown in the diff (set line=null if you can't pin one — it folds into the summary). `existing_code` is how the finding is placed: copy the exact line(s) it is about from the diff's new side (without the leading `+`), several consecutive lines if the problem spans them — copy, don't paraphrase; `line` is then only a hint. Use the repo context to catch cross-file issues (a change that breaks a caller, a wrong type, a missing update elsewhere). Don't invent problems.)PROMPT";

// Joins the parts in a fixed order and leaves out absent ones. `diff` is used as given, so the
// caller cuts it and passes `truncated` to match.
std::string agentic_user_message(const ReviewRequest& req, std::string_view diff, bool truncated,
                                 std::string_view blast_seed) {
  std::string m = fmt::format("Repository: {}\nPull request: #{}", llm::header_safe(req.meta.repo),
                              req.meta.pr);
  if (req.meta.title) m += fmt::format(" — {}", llm::header_safe(*req.meta.title));
  const llm::PromptSections& sections = req.sections;
  if (sections.note) m += fmt::format("\n[NOTE: {}]", *sections.note);
  // The description and intent sections are appended exactly as they are, so they must bring their
  // own leading line breaks and headings; the structural context and the seed get theirs here.
  if (sections.description_section) m += *sections.description_section;
  if (sections.intent_section) m += *sections.intent_section;
  // A context of nothing but white space is dropped, which avoids a heading with no content under
  // it.
  if (sections.structural_context && !text::trim(*sections.structural_context).empty())
    m += fmt::format("\n\n## Structural context\n{}", *sections.structural_context);
  if (!blast_seed.empty()) m += fmt::format("\n\n{}", blast_seed);
  m += fmt::format("\n\n--- BEGIN DIFF ---\n{}\n--- END DIFF ---", diff);
  // The remark goes after the end marker so that it does not read as a line of the diff.
  if (truncated) m += "\n[diff truncated]";
  return m;
}

llm::ModelReview agentic_review(const ReviewRequest& req) {
  // Both pointers are dereferenced below, the clone source inside make_clone, so a request lacking
  // either stops here.
  if (!req.config || !req.clone_source)
    throw Error("agentic review request without settings or a host to clone from");
  const Config& config = *req.config;
  const std::string system =
      llm::system_prompt_with_rules(AGENTIC_SYSTEM_PROMPT, req.injected_rules);

  // Before the clone: without a model to ask, its retries would only delay the error.
  config::require_env(config.openrouter_api_key, "OPENROUTER_API_KEY");
  // Also placed ahead of the clone, so a base URL that fails the check costs no checkout.
  http::check_base_url(config.llm_base_url, "LLM_BASE_URL");

  // Wrapped in a lambda so that a request with a clone cell can leave it to the cell when the
  // clone is made.
  auto make_clone = [&] {
    return clone_for_agentic_review(req.repo, *req.clone_source, config, req.meta);
  };
  // This call's own share of the checkout: without a cell it is the only one, and
  // the checkout goes when the call ends.
  const CloneHandle clone = req.clone_cell ? req.clone_cell->get_or_init(make_clone) : make_clone();

  // The prompt carries the cut diff; comparing the sizes is enough to tell whether something was
  // removed.
  const std::string_view diff = llm::diff_sent(req.diff, config.max_diff_chars);
  const bool truncated = diff.size() < req.diff.size();
  // The seed is computed from the full diff, not the cut one, so changes past the cut can still
  // contribute callers and tests.
  const std::string seed =
      code::blast::render_section(clone->path(), req.diff, code_options(config));
  const std::string user = agentic_user_message(req, diff, truncated, seed);

  drevmoth::ProviderConfig pc;
  pc.base_url = config.llm_base_url;
  pc.api_key = config.openrouter_api_key;
  pc.headers = {{"HTTP-Referer", config.http_referer}, {"X-Title", config.x_title}};
  // The cap is a thousandth of what seconds can hold. It keeps a huge unsigned setting from
  // turning negative in the cast (2^64 - 1 would become -1) and leaves room for a later conversion
  // to milliseconds.
  pc.timeout = std::chrono::seconds(static_cast<int64_t>(
      std::min<uint64_t>(config.timeout_secs, std::chrono::seconds::max().count() / 1000)));
  pc.max_retries = config.max_retries;
  // The investigation's replies are read like the plain review's.
  pc.max_reply_bytes = llm::kMaxChatReplyBytes;
  drevmoth::Provider provider(std::move(pc));

  drevmoth::RunnerConfig rc;
  // Two models share the run: one explores with the tools, and the main model is set for the final
  // answer.
  rc.explore_model = config.model_explore;
  rc.final_model = config.model;
  rc.tool_choice = "auto";
  rc.max_history_chars = config.max_history_chars;
  rc.max_turns = static_cast<uint32_t>(config.max_turns);
  rc.max_tokens = config.max_tokens;
  rc.temperature = config.temperature;
  rc.continue_on_tool_error = true;
  rc.final_answer_turn = true;
  // The tools work on the clone's path. `clone` is declared earlier in this function, so it is
  // destroyed after the tools and the runner, and the checkout outlives the run.
  auto tools = std::make_shared<const drevmoth::ToolRegistry>(
      agent::repo_tools(clone->path(), {config.grep_context, config.blast_max_refs}));
  const drevmoth::LoopRunner runner(std::move(provider), tools, rc);
  const drevmoth::RunOutcome outcome = runner.run({system, user, {}, {}});

  // A run that ends without text continues as an empty string and so fails in the same way as a
  // reply without JSON.
  const std::string final_text = outcome.final_text.value_or("");
  auto candidate = llm::extract_json_object(final_text);
  if (!candidate)
    throw Error(
        fmt::format("agent returned no JSON: {}", text::take_chars(final_text, text::kQuoteChars)));
  llm::ParsedReview parsed = llm::parse_review_with_repair(
      "agentic review", *candidate, [&](std::string_view sys, std::string_view text) {
        // The client is created inside the callback, so it exists just for a repair. That call is
        // a plain completion without tools; it sees the text it is given, not the repository.
        const http::Client client;
        return llm::chat_completion(client, config, sys, text);
      });
  // A total of zero is treated as no usage known. Otherwise the total alone is filled in, and the
  // two leading fields stay empty.
  std::optional<llm::Usage> run_usage;
  if (outcome.total_tokens != 0)
    run_usage = llm::Usage{std::nullopt, std::nullopt, outcome.total_tokens};
  // Tokens of the repair call are added to those of the run, while the model named is the one the
  // run reports.
  return {std::move(parsed.review), outcome.model, llm::Usage::add(run_usage, parsed.repair_usage)};
}

}  // namespace zentrivo::review
