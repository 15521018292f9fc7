// The pure half of posting a GitHub review: each new comment's fingerprint, the
// pairing of new comments with the bot's earlier threads, the JSON of one review
// comment and of the batched review, and what the batched review's status means.
// Used by github_post.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "providers/types.hpp"

namespace zentrivo::providers::github {

struct FingerprintEntry {
  std::string path;
  uint64_t line = 0;
  std::string fingerprint;
};
std::vector<FingerprintEntry> fingerprint_comments(const std::vector<InlineComment>& comments);

// Per entry, the thread it pairs with: first the same fingerprint (open or
// resolved), then (for the rest) the nearest open fingerprinted thread on the
// same path within 10 lines. Each thread pairs at most once.
std::vector<std::optional<size_t>> match_existing_threads(
    const std::vector<ReviewThread>& threads, const std::vector<FingerprintEntry>& entries);

// {"body", "line", "path", "side", and "start_line" and "start_side" when the
// comment spans several lines}.
json::Sorted review_comment_json(std::string_view signature, const InlineComment& comment,
                                 std::string_view fingerprint);
// The body of POST .../pulls/{pr}/reviews for the unmatched comments.
json::Sorted batched_review_payload(std::string_view signature, std::string_view head,
                                    const std::vector<InlineComment>& comments,
                                    const std::vector<std::string>& fingerprints);

enum class ReviewStatus { Posted, Refused, OutcomeUnknown };
// 2xx posted; 5xx, 408, 429 outcome unknown (never reposted); else refused.
ReviewStatus classify_review_status(long status);

}  // namespace zentrivo::providers::github
