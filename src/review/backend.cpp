/*
 * Answers review and completion requests by passing them to the llm functions, with an HTTP client
 * built for each call. A review takes the tool-calling path when the request permits it; if that
 * path throws, the same request starts over as a plain call.
 */
#include "review/backend.hpp"

#include <spdlog/spdlog.h>

#include "http/client.hpp"
#include "llm/chat.hpp"
#include "review/agentic.hpp"

namespace zentrivo::review {

namespace {

llm::ModelReview plain_review(const ReviewRequest& req, std::string_view system) {
  // A null config also lands here, because `review` then treats the request as not agentic.
  if (!req.config) throw Error("review request without settings");
  const http::Client client;
  return llm::openrouter_review({client, *req.config, req.meta, req.diff, system, req.sections});
}

}  // namespace

llm::ModelReview HttpBackend::review(const ReviewRequest& req) {
  const std::string system =
      llm::system_prompt_with_rules(llm::REVIEW_SYSTEM_PROMPT, req.injected_rules);
  // The config pointer is tested first, so the later reads of it are guarded.
  const bool agentic = req.config && req.config->agentic && req.allow_tools && req.clone_source;
  if (!agentic) return plain_review(req, system);

  // Filled in the handlers and used after them, so the fallback runs outside the try block and its
  // own exception goes straight to the caller.
  std::string failure;
  try {
    return agentic_ ? agentic_(req) : agentic_review(req);
  } catch (const Error& e) {
    failure = e.full();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  spdlog::warn("agentic review failed for {}#{} ({}); falling back to diff-only", req.repo,
               req.meta.pr, failure);
  return plain_review(req, system);
}

std::string HttpBackend::complete(const Config& config, std::string_view system,
                                  std::string_view user) {
  const http::Client client;
  return llm::complete(client, config, system, user);
}

llm::Completion HttpBackend::complete_metered(const Config& config, std::string_view system,
                                              std::string_view user) {
  const http::Client client;
  return llm::chat_completion(client, config, system, user);
}

}  // namespace zentrivo::review
