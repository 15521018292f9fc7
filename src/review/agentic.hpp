// The agentic review call: the branch of HttpBackend::review that lets an explore
// model investigate a clone of the pull request's head with the read-only
// repository tools before the main model writes the review. Called only by
// HttpBackend (backend.cpp), which falls back to the plain call on any failure.
#pragma once

#include <string>
#include <string_view>

#include "llm/contract.hpp"
#include "review/request.hpp"

namespace zentrivo::review {

// System prompt of the agentic review (the injected rules are appended to it).
extern const std::string_view AGENTIC_SYSTEM_PROMPT;

// The user message of an agentic sample: header, note, sections, structural
// context and blast-radius seed, then the diff (already cut) between the markers,
// and "\n[diff truncated]" after them when it was cut.
std::string agentic_user_message(const ReviewRequest& req, std::string_view diff, bool truncated,
                                 std::string_view blast_seed);

// One agentic review sample of `req`: the model key checked, the shared clone (made
// through the request's clone cell, or for this call alone without one), the
// blast-radius seed, one turn loop run, its final text parsed as the review with one
// repair call. Throws on any failure: "Missing required env var: OPENROUTER_API_KEY"
// (before any clone), the clone's error, the loop's provider error or its
// conversation past the budget, "agent returned no JSON: {first 300 chars}", a parse
// error.
llm::ModelReview agentic_review(const ReviewRequest& req);

}  // namespace zentrivo::review
