// GitHub half of posting a review: the inline comments as one batched review
// reconciled with the bot's earlier threads (matched, resolved with a reply when
// no longer flagged), and the single summary comment, created or updated. Called
// only through providers/mod, which branches on the provider kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "core/json.hpp"
#include "http/client.hpp"
#include "providers/github_threads.hpp"
#include "providers/types.hpp"

namespace zentrivo::providers::github {

// Posts `post` on the pull request; the summary comment's web address when GitHub
// reports one.
std::optional<std::string> post_review(const http::Client& client, const Config& config,
                                       const PrMeta& meta, const ReviewPost& post);

// Which GitHub user the token acts as, asked once (GraphQL viewer) on first need.
// Before the bot changes a comment it checks the comment's author against it, so
// a signature pasted by someone else never redirects the bot's writes.
class Identity {
 public:
  Identity(const http::Client& client, const Config& config, std::string_view repo, uint64_t pr)
      : client_(client), config_(config), repo_(repo), pr_(pr) {}
  // True when the bot may change a comment written by `author`: it is the token's
  // own login, or that login could not be learned (one warning; the signature
  // alone decides then).
  bool may_write(const std::optional<std::string>& author);

 private:
  const http::Client& client_;
  const Config& config_;
  std::string repo_;
  uint64_t pr_;
  bool asked_ = false;
  std::optional<std::string> login_;
};

// What the inline step reports into the summary.
struct InlineOutcome {
  std::vector<std::string> resolved;  // "`path`" per fingerprinted thread settled this round
  size_t not_confirmed = 0;           // comments GitHub did not confirm
};

// Posts `comments` on commit `head`, matched against the bot's threads; settles
// the threads no longer flagged whose path is in `reviewed_paths`.
InlineOutcome post_inline_review(const http::Client& client, const Config& config,
                                 const PrMeta& meta, std::string_view head,
                                 const std::vector<InlineComment>& comments,
                                 const std::vector<std::string>& reviewed_paths,
                                 Identity& identity);

struct FingerprintEntry {
  std::string path;
  uint64_t line = 0;
  std::string fingerprint;
};
std::vector<FingerprintEntry> fingerprint_comments(const std::vector<InlineComment>& comments);

// Per entry, the thread it pairs with: first the same fingerprint, then (for the
// rest) the nearest fingerprinted thread on the same path within 10 lines. Each
// thread pairs at most once.
std::vector<std::optional<size_t>> match_existing_threads(
    const std::vector<ReviewThread>& threads, const std::vector<FingerprintEntry>& entries);
std::optional<size_t> nearest_thread_within_window(const std::vector<ReviewThread>& threads,
                                                   const std::vector<bool>& paired,
                                                   const FingerprintEntry& entry);

// {"body", "line", "path", "side", and the range fields}.
json::Sorted review_comment_json(std::string_view signature, const InlineComment& comment,
                                 std::string_view fingerprint);
// "start_line" and "start_side" when the comment spans several lines.
void add_range_fields(json::Sorted& object, const InlineComment& comment);
// The body of POST .../pulls/{pr}/reviews for the unmatched comments.
json::Sorted batched_review_payload(std::string_view signature, std::string_view head,
                                    const std::vector<InlineComment>& comments,
                                    const std::vector<std::string>& fingerprints);

enum class ReviewStatus { Posted, Refused, OutcomeUnknown };
// 2xx posted; 5xx, 408, 429 outcome unknown (never reposted); else refused.
ReviewStatus classify_review_status(long status);

}  // namespace zentrivo::providers::github
