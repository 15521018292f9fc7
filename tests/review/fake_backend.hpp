// A scripted model backend for review tests: each review or completion call runs
// the next scripted reply (which returns a value or throws) and records its input.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "llm/contract.hpp"
#include "review/backend.hpp"

namespace zentrivo::review::testing {

class ScriptedBackend : public Backend {
 public:
  // Two separate queues, each used first in, first out, so the order between reviews and
  // completions is not checked. Nothing here is locked, so calls from several threads need
  // ordering by the test.
  std::deque<std::function<llm::ModelReview()>> reviews;
  std::deque<std::function<std::string()>> completions;

  int review_calls = 0;
  // (system, user) of each completion call.
  std::vector<std::pair<std::string, std::string>> complete_calls;

  void answer(llm::ModelReview r) {
    reviews.push_back([r = std::move(r)] { return r; });
  }
  void answer(std::string text) {
    completions.push_back([t = std::move(text)] { return t; });
  }
  void fail_review(Error e) {
    reviews.push_back([e = std::move(e)]() -> llm::ModelReview { throw e; });
  }
  void fail_completion(Error e) {
    completions.push_back([e = std::move(e)]() -> std::string { throw e; });
  }

  llm::ModelReview review(const ReviewRequest&) override {
    // Counted before the script runs, so a call that throws is counted too.
    ++review_calls;
    return next(reviews, "review");
  }

  std::string complete(const Config&, std::string_view system, std::string_view user) override {
    // The views are copied into strings, since the caller's text may be gone when the test looks.
    complete_calls.emplace_back(system, user);
    return next(completions, "complete");
  }

 private:
  template <class T>
  static T next(std::deque<std::function<T()>>& script, const char* what) {
    // An unplanned call raises an ordinary Error, which the code under test may catch, so a test
    // that expects no call has to check the records.
    if (script.empty()) throw Error(std::string("unscripted ") + what + " call");
    // Taken off the queue before it runs, so a reply that throws is used up and the next call gets
    // the one after it.
    auto reply = std::move(script.front());
    script.pop_front();
    return reply();
  }
};

inline llm::ModelReview model_review(std::vector<llm::Finding> findings, std::string model = "m",
                                     std::optional<llm::Usage> usage = std::nullopt,
                                     std::string summary = "S", std::string rec = "APPROVE") {
  llm::ModelReview r;
  r.review.summary = std::move(summary);
  r.review.recommendation = std::move(rec);
  r.review.findings = std::move(findings);
  r.model = std::move(model);
  r.usage = usage;
  return r;
}

}  // namespace zentrivo::review::testing
