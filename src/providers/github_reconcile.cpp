#include "providers/github_reconcile.hpp"

#include <fmt/format.h>

#include "providers/fingerprint.hpp"

namespace zentrivo::providers::github {

namespace {

using json::Sorted;

constexpr uint64_t kLineWindow = 10;

std::optional<size_t> nearest_thread_within_window(const std::vector<ReviewThread>& threads,
                                                   const std::vector<bool>& paired,
                                                   const FingerprintEntry& entry) {
  std::optional<size_t> best;
  uint64_t best_distance = 0;
  for (size_t i = 0; i < threads.size(); ++i) {
    const ReviewThread& t = threads[i];
    // A resolved thread is someone's decision on that very finding: it answers for
    // its own fingerprint only, never for a new finding that lands near it.
    if (paired[i] || t.is_resolved || !t.fingerprint || !t.line || t.path != entry.path) continue;
    uint64_t d = *t.line > entry.line ? *t.line - entry.line : entry.line - *t.line;
    if (d > kLineWindow) continue;
    if (!best || d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  return best;
}

void add_range_fields(Sorted& object, const InlineComment& comment) {
  // GitHub refuses a range that does not end after it starts.
  if (comment.start_line && *comment.start_line < comment.line) {
    object["start_line"] = *comment.start_line;
    object["start_side"] = "RIGHT";
  }
}

}  // namespace

std::vector<FingerprintEntry> fingerprint_comments(const std::vector<InlineComment>& comments) {
  std::vector<FingerprintEntry> out;
  out.reserve(comments.size());
  for (const auto& c : comments) out.push_back({c.path, c.line, fingerprint(c.path, c.body)});
  return out;
}

std::vector<std::optional<size_t>> match_existing_threads(
    const std::vector<ReviewThread>& threads, const std::vector<FingerprintEntry>& entries) {
  std::vector<std::optional<size_t>> match(entries.size());
  std::vector<bool> paired(threads.size(), false);
  for (size_t e = 0; e < entries.size(); ++e) {
    for (size_t i = 0; i < threads.size(); ++i) {
      if (!paired[i] && threads[i].fingerprint == entries[e].fingerprint) {
        match[e] = i;
        paired[i] = true;
        break;
      }
    }
  }
  // A reworded finding that stayed close to its old thread is the same finding.
  for (size_t e = 0; e < entries.size(); ++e) {
    if (match[e]) continue;
    if (auto i = nearest_thread_within_window(threads, paired, entries[e])) {
      match[e] = *i;
      paired[*i] = true;
    }
  }
  return match;
}

Sorted review_comment_json(std::string_view signature, const InlineComment& comment,
                           std::string_view fingerprint) {
  Sorted out{{"body", append_fingerprint_marker(signature, comment, fingerprint)},
             {"line", comment.line},
             {"path", comment.path},
             {"side", "RIGHT"}};
  add_range_fields(out, comment);
  return out;
}

Sorted batched_review_payload(std::string_view signature, std::string_view head,
                              const std::vector<InlineComment>& comments,
                              const std::vector<std::string>& fingerprints) {
  Sorted list = Sorted::array();
  for (size_t i = 0; i < comments.size(); ++i) {
    list.push_back(review_comment_json(signature, comments[i], fingerprints[i]));
  }
  return Sorted{{"body", fmt::format("_{}_ \u2014 {} new finding(s) this round.", signature,
                                     comments.size())},
                {"comments", std::move(list)},
                {"commit_id", head},
                {"event", "COMMENT"}};
}

ReviewStatus classify_review_status(long status) {
  if (status >= 200 && status <= 299) return ReviewStatus::Posted;
  if ((status >= 500 && status <= 599) || status == 408 || status == 429) {
    return ReviewStatus::OutcomeUnknown;
  }
  return ReviewStatus::Refused;
}

}  // namespace zentrivo::providers::github
