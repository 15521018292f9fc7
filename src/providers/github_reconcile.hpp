// The pure half of posting a GitHub review: what each finding and each of the
// bot's earlier threads says, the pairing of the review's findings with those
// threads, the JSON of one review comment and of the batched review, and what the
// batched review's status means. Used by github_post.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "providers/types.hpp"

namespace zentrivo::providers::github {

// A finding, or one of the bot's threads, as the pairing sees it.
struct Shown {
  std::string path;
  std::optional<uint64_t> line;
  // What its whole text digests to (the marker's); a thread without a marker
  // never pairs.
  std::optional<std::string> fingerprint;
  // The fingerprint of its text without a suggestion block: one finding, whether
  // or not a block could be offered where it stands (inline or listed).
  std::string identity;
  std::string claim;  // what it says, after its severity (finding_claim)
  bool resolved = false;
};
// An inline comment as it is posted.
Shown shown_comment(const InlineComment& comment);
// A finding of the summary's list, by the text it would have inline and the
// marker that text would carry.
Shown shown_listed(const ListedFinding& finding);
// A thread by its first comment, read without the signature and marker.
Shown shown_thread(std::string_view signature, const ReviewThread& thread);

// Whether claim `a` restates claim `b`: the same claim reworded, or at another
// severity (the severity is not part of a claim).
bool restates(std::string_view a, std::string_view b);

// Per comment and per listed finding, the thread it pairs with; each thread pairs
// once, nearest line first.
struct Pairing {
  std::vector<std::optional<size_t>> comments;
  std::vector<std::optional<size_t>> listed;
};
// First each comment with a thread of the same finding: an open one anywhere on
// its file, a resolved one only at or within 10 lines of it (a resolution answers
// for that place). Then each listed finding with an open thread of the same
// finding. Then each comment left, and after them each listed finding left, with
// an open thread on its file within 10 lines whose claim it restates (a rewording
// keeps its thread).
Pairing pair_with_threads(const std::vector<Shown>& threads, const std::vector<Shown>& comments,
                          const std::vector<Shown>& listed);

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
