/*
 * Turns one review finding into a structured explanation through a single model request. The
 * finding's file is read and numbered first, the prompt is built from the finding and that text,
 * and the reply goes through `parse_explanation`, which cuts out the JSON object and passes it to
 * `read_raw_explanation`. A failure at any of these steps leaves as an exception, so a returned
 * result holds a fully read explanation. The revision warning is worked out separately from the
 * two commit names and doesn't influence the verdict.
 */
#include "findings/explain.hpp"

#include <fmt/format.h>

#include <variant>

#include "core/error.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"
#include "repo/access.hpp"
#include "review/file_review.hpp"

namespace zentrivo::findings {

namespace {

// Bounds how much of the model's reply is quoted in an error message, so a long reply can't flood
// it.
constexpr size_t kQuotedChars = 200;

// Stands in for a blank `uncertainty`, so the reader of an explanation is told that the model left
// it out.
constexpr std::string_view kNoUncertainty =
    "The model did not state its uncertainty. Treat this explanation as less reliable than one "
    "that did.";

// Excluded and NotFound are turned into exceptions carrying their own reason, which leaves
// Resolved as the alternative the `std::get` below relies on.
std::string numbered_file(const Config& config, std::string_view repo_root, std::string_view file) {
  auto resolved = review::read_repo_file(config, platform::path_from_utf8(repo_root), file);
  if (auto* e = std::get_if<review::Excluded>(&resolved)) throw Error(e->reason);
  if (auto* n = std::get_if<review::NotFound>(&resolved)) throw Error(n->reason);
  const auto& path = std::get<review::Resolved>(resolved).path;
  // Read only as far as the budget goes: what lies past it is never sent.
  return with_context_lazy([&] { return fmt::format("reading {}", platform::path_to_utf8(path)); },
                           [&] {
                             return repo::number_file_lines(path, std::nullopt, std::nullopt,
                                                            config.max_diff_chars)
                                 .take_text();
                           });
}

}  // namespace

const std::string_view EXPLAIN_SYSTEM_PROMPT =
    "You are investigating ONE code-review finding against the real code, to decide whether it "
    "holds.\n"
    "\n"
    "You are given the finding and the current contents of the file it names. Read the code. "
    "Decide.\n"
    "\n"
    "Return ONLY a JSON object:\n"
    "{\"claim\": \"...\", \"evidence\": \"...\", \"affectedBehavior\": \"...\", \"uncertainty\": "
    "\"...\", \"suggestedVerification\": \"...\", \"verdict\": \"holds\" | \"doesNotHold\" | "
    "\"inconclusive\"}\n"
    "\n"
    "Rules:\n"
    "- `evidence` cites what is ACTUALLY in the file \xE2\x80\x94 line numbers and the code at "
    "them. Do not describe code you were not shown.\n"
    "- A finding you cannot check against the code you were given is `inconclusive`. It is not "
    "`holds` because the reviewer said so, and it is not `doesNotHold` because you could not find "
    "the problem. Guessing either way is worse than saying you could not tell.\n"
    "- `doesNotHold` is a real and common answer. Reviewers produce false positives; confirming "
    "one because it was written confidently is the failure this pass exists to catch.\n"
    "- `uncertainty` is never empty. Say what you could not see \xE2\x80\x94 other call sites, "
    "runtime values, the caller's intent.\n"
    "- `affectedBehavior` describes what breaks, concretely. Leave it empty when the verdict is "
    "`doesNotHold`.\n"
    "- Never propose an edit. You are explaining, not fixing.";

ExplainOutput explain_finding(const Config& config, review::Backend& backend,
                              std::string_view repo_root, const ExplainInput& input,
                              const std::optional<std::string>& head_sha) {
  // Done before the model is asked, so a path that is refused or missing costs no request.
  const std::string numbered = numbered_file(config, repo_root, input.file);
  const std::string user = fmt::format(
      "## The finding\nFile: {}\nLine: {}\nSeverity: {}\n\n{}\n\n## The file as it is now\n{}",
      input.file, input.line ? std::to_string(*input.line) : "(none)",
      input.severity.value_or("(none)"), text::trim(input.body), numbered);
  std::string reply = with_context("explaining the finding", [&] {
    return backend.complete(config, EXPLAIN_SYSTEM_PROMPT, user);
  });
  Explanation explanation = parse_explanation(reply);
  return ExplainOutput{input, std::move(explanation),
                       explain_revision_warning(input.original_commit, head_sha)};
}

Explanation parse_explanation(std::string_view reply) {
  const std::string_view trimmed = text::trim(reply);
  // Takes everything from the first opening brace to the last closing one, which drops prose or a
  // code fence around the object. For `Sure: {"a":1} done`, open is 6 and close is 12, so seven
  // characters are kept. With two objects in the reply the span covers both and the text between
  // them.
  const size_t open = trimmed.find('{');
  const size_t close = trimmed.rfind('}');
  // The last test catches a closing brace that stands before the first opening one, where the
  // length computed below would wrap around.
  if (open == std::string_view::npos || close == std::string_view::npos || open >= close) {
    throw Error(fmt::format("explanation response contained no JSON object: {}",
                            text::take_chars(trimmed, kQuotedChars)));
  }
  const std::string_view object = trimmed.substr(open, close - open + 1);
  Explanation e;
  try {
    // The reader's error is rethrown with the start of the object it was given, so the message
    // shows what the model actually wrote.
    e = read_raw_explanation(object);
  } catch (const Error& err) {
    throw Error(fmt::format("parsing the explanation: {}: {}",
                            text::take_chars(object, kQuotedChars), err.message()));
  }
  // Covers a missing key as well as an empty or whitespace-only text, because
  // `read_raw_explanation` doesn't require this one.
  if (text::trim(e.uncertainty).empty()) e.uncertainty = kNoUncertainty;
  return e;
}

std::optional<std::string> explain_revision_warning(const std::optional<std::string>& original,
                                                    const std::optional<std::string>& head) {
  // The names are compared as plain strings, so a shortened and a full form of the same commit
  // count as different.
  if (!original || !head || *original == *head) return std::nullopt;
  return fmt::format(
      "This finding was written against {0}; the code read here is {1}. Its line number refers "
      "to {0} and may not point at the same code now.",
      *original, *head);
}

}  // namespace zentrivo::findings
