#include "providers/github_reconcile.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "core/text.hpp"
#include "providers/fingerprint.hpp"

namespace zentrivo::providers::github {

namespace {

using json::Sorted;

constexpr uint64_t kLineWindow = 10;
constexpr uint64_t kFar = UINT64_MAX;  // no line to measure by, or another file

// Restating is judged on the words two claims share, so that it needs no model
// and gives the same answer every run: a Dice share of distinct words of at
// least this many characters (shorter ones, "is", "of", "an", carry no claim),
// at least kRestateShare tenths. A model rewording its own finding between runs
// keeps most of its words ("The lock is held across an await point" for "Lock
// held across await" shares 4 of 4 and 6); two findings that merely sit close
// share few ("SQL query built by string concatenation" and "compute() may raise
// on an empty list" none). Erring low only posts a rewording as a new thread and
// settles the old one, which loses nothing; erring high would hang a person's
// reply under a finding they never answered.
constexpr size_t kMinWordChars = 3;
constexpr size_t kRestateShare = 6;

void add_range_fields(Sorted& object, const InlineComment& comment) {
  // GitHub refuses a range that does not end after it starts.
  if (comment.start_line && *comment.start_line < comment.line) {
    object["start_line"] = *comment.start_line;
    object["start_side"] = "RIGHT";
  }
}

// Distinct words: runs of letters and digits, lower-cased as the fingerprint
// reads them.
std::set<std::string> claim_words(std::string_view claim) {
  std::set<std::string> words;
  size_t pos = 0, start = 0, chars = 0;
  auto end_word = [&](size_t end) {
    if (chars >= kMinWordChars)
      words.insert(normalize_for_fingerprint(claim.substr(start, end - start)));
    chars = 0;
  };
  while (pos < claim.size()) {
    const size_t at = pos;
    if (!text::is_alphanumeric(text::decode_at(claim, pos))) {
      end_word(at);
    } else if (chars++ == 0) {
      start = at;
    }
  }
  end_word(claim.size());
  return words;
}

uint64_t distance(const Shown& a, const Shown& b) {
  if (a.path != b.path || !a.line || !b.line) return kFar;
  return *a.line > *b.line ? *a.line - *b.line : *b.line - *a.line;
}

bool same_finding(const Shown& f, const Shown& t) {
  return (f.fingerprint && *f.fingerprint == *t.fingerprint) || f.identity == t.identity;
}

// A finding that rewords the claim of an open thread near it: a rewording keeps its
// thread, inline or listed alike.
bool restated_near(const Shown& f, const Shown& t) {
  return !t.resolved && distance(f, t) <= kLineWindow && restates(f.claim, t.claim);
}

struct Candidate {
  uint64_t distance = 0;
  bool resolved = false;
  size_t finding = 0;
  size_t thread = 0;
};

// Pairs `findings` with threads, nearest first, each finding and thread once: at
// one distance an open thread before a resolved one, then in finding and in
// thread order. `accept` tells a finding and a thread that may pair.
template <class Accept>
void pair_nearest(const std::vector<Shown>& threads, const std::vector<Shown>& findings,
                  std::vector<std::optional<size_t>>& paired, std::vector<bool>& taken,
                  Accept&& accept) {
  std::vector<Candidate> candidates;
  for (size_t f = 0; f < findings.size(); ++f) {
    if (paired[f]) continue;
    for (size_t t = 0; t < threads.size(); ++t) {
      if (taken[t] || !threads[t].fingerprint || !accept(findings[f], threads[t])) continue;
      candidates.push_back({distance(findings[f], threads[t]), threads[t].resolved, f, t});
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    return std::tie(a.distance, a.resolved) < std::tie(b.distance, b.resolved);
  });
  for (const auto& c : candidates) {
    if (paired[c.finding] || taken[c.thread]) continue;
    paired[c.finding] = c.thread;
    taken[c.thread] = true;
  }
}

Shown shown_text(std::string path, std::optional<uint64_t> line, std::string_view text) {
  Shown s;
  s.identity = fingerprint(path, without_suggestion_block(text));
  s.claim = std::string(finding_claim(text));
  s.path = std::move(path);
  s.line = line;
  return s;
}

}  // namespace

Shown shown_comment(const InlineComment& comment) {
  Shown s = shown_text(comment.path, comment.line, comment.body);
  s.fingerprint = fingerprint(comment.path, comment.body);
  return s;
}

Shown shown_listed(const ListedFinding& finding) {
  Shown s = shown_text(finding.path, finding.line, finding.body);
  // What its inline comment would carry: a thread whose text a person edited
  // under the marker is still known by it.
  s.fingerprint = fingerprint(finding.path, finding.body);
  return s;
}

Shown shown_thread(std::string_view signature, const ReviewThread& thread) {
  Shown s =
      shown_text(thread.path, thread.line, without_fingerprint_marker(signature, thread.body));
  s.fingerprint = thread.fingerprint;
  s.resolved = thread.is_resolved;
  return s;
}

bool restates(std::string_view a, std::string_view b) {
  const auto wa = claim_words(a), wb = claim_words(b);
  if (wa.empty() || wb.empty()) return false;
  size_t shared = 0;
  for (const auto& w : wa) shared += wb.count(w);
  return 2 * shared * 10 >= kRestateShare * (wa.size() + wb.size());
}

Pairing pair_with_threads(const std::vector<Shown>& threads, const std::vector<Shown>& comments,
                          const std::vector<Shown>& listed) {
  Pairing out{std::vector<std::optional<size_t>>(comments.size()),
              std::vector<std::optional<size_t>>(listed.size())};
  std::vector<bool> taken(threads.size(), false);
  pair_nearest(threads, comments, out.comments, taken, [](const Shown& c, const Shown& t) {
    return same_finding(c, t) && (!t.resolved || distance(c, t) <= kLineWindow);
  });
  // A listed finding shows in the summary: an open thread of it stays, a resolved
  // one is left as it is.
  pair_nearest(threads, listed, out.listed, taken,
               [](const Shown& l, const Shown& t) { return !t.resolved && same_finding(l, t); });
  pair_nearest(threads, comments, out.comments, taken, restated_near);
  pair_nearest(threads, listed, out.listed, taken, restated_near);
  return out;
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
