// The one interface through which the rest of the program asks a model for work:
// a review sample of a change, whether agentic mode is on, a plain completion and
// a metered one. `HttpBackend` serves it from the configured chat-completions
// endpoint; the MCP server's sampling backend is the other implementation.
// Created once per run by the command line and lent by reference to every
// operation; never copied.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "llm/contract.hpp"
#include "review/request.hpp"

namespace zentrivo::review {

class Backend {
 public:
  virtual ~Backend() = default;

  // One review sample of the request's change. The caller repeats it for more.
  virtual llm::ModelReview review(const ReviewRequest& request) = 0;
  // Whether agentic mode is on for these settings (AGENTIC).
  virtual bool agentic_enabled(const Config& config) { return config.agentic; }
  // One plain completion: the reply text.
  virtual std::string complete(const Config& config, std::string_view system,
                               std::string_view user) = 0;
  // The same, with the model name and usage when the backend knows them. By
  // default: `complete`'s text, no model name and no usage.
  virtual llm::Completion complete_metered(const Config& config, std::string_view system,
                                           std::string_view user) {
    return llm::Completion{complete(config, system, user), std::nullopt, std::nullopt};
  }

 protected:
  Backend() = default;
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;
};

// The agentic review call (a tool-calling investigation over a clone of the
// pull request's head); agentic_review unless a test plugs in another.
using AgenticReviewCall = std::function<llm::ModelReview(const ReviewRequest&)>;

// Backend over the configured OpenAI-compatible endpoint. Keeps no state between
// calls: every setting comes with the call (in `Config` or the request), and every
// call makes its own HTTP client and releases it when it ends.
class HttpBackend final : public Backend {
 public:
  // `agentic`: the agentic review call; empty means agentic_review.
  explicit HttpBackend(AgenticReviewCall agentic = {}) : agentic_(std::move(agentic)) {}

  // System prompt = the review prompt with the request's injected rules. Agentic
  // when AGENTIC is on, tools are allowed and the request names a host to clone
  // from; any agentic failure is logged ("agentic review failed for
  // {repo}#{pr} ({error chain}); falling back to diff-only") and the plain call
  // runs instead. Otherwise the plain call (llm::openrouter_review). Only the
  // plain call's error reaches the caller.
  llm::ModelReview review(const ReviewRequest& request) override;
  // llm::complete.
  std::string complete(const Config& config, std::string_view system,
                       std::string_view user) override;
  // llm::chat_completion: the configured model and the reported usage.
  llm::Completion complete_metered(const Config& config, std::string_view system,
                                   std::string_view user) override;

 private:
  AgenticReviewCall agentic_;
};

}  // namespace zentrivo::review
