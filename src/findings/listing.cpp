/*
 * Fetches a pull request's review threads and sorts them into active, resolved and unparseable
 * findings. `get_findings` opens the pull request, takes its metadata, loads the repository's
 * settings and then asks for the threads, which `listed_from_threads` converts and groups. The
 * head commit from that metadata is both reported and used to judge which active findings are
 * outdated.
 */
#include "findings/listing.hpp"

#include <fmt/format.h>

#include "http/client.hpp"
#include "providers/mod.hpp"
#include "review/pr_host.hpp"

namespace zentrivo::findings {

namespace {

// The fingerprint alone decides: a resolved thread without one still cannot be
// matched to a finding.
FindingState state_of(const ReviewThread& t) {
  if (!t.fingerprint) return FindingState::Unparseable;
  return t.is_resolved ? FindingState::Resolved : FindingState::Active;
}

// Takes the threads by value so their texts can be moved into the findings. Within each list the
// host's order is kept.
ListedFindings listed_from_threads(std::vector<ReviewThread> threads) {
  ListedFindings listed;
  for (auto& t : threads) {
    // Must be read before the fingerprint is moved out below, since the state depends on whether
    // the thread has one.
    const FindingState state = state_of(t);
    OutstandingFinding f{std::move(t.fingerprint),
                         std::to_string(t.comment_id),
                         std::move(t.thread_id),
                         std::move(t.path),
                         t.line,
                         std::move(t.body),
                         state,
                         std::move(t.original_commit)};
    auto& list = state == FindingState::Active     ? listed.active
                 : state == FindingState::Resolved ? listed.resolved
                                                   : listed.unparseable;
    list.push_back(std::move(f));
  }
  return listed;
}

}  // namespace

FindingsOutput get_findings(const Config& config, std::string_view provider, std::string_view repo,
                            uint64_t pr) {
  const http::Client client;
  const auto host = review::open_pull_request(provider, client, config, repo, pr);
  const PrMeta meta = host->meta();
  // Read and reported as every pull-request operation does; none of the host
  // settings the listing reads can be overridden there.
  review::load_pr_repo_config(*host, config, meta);
  providers::ThreadListing threads = host->review_threads();
  FindingsOutput out{std::string(providers::kind_name(host->kind())),
                     std::string(repo),
                     pr,
                     meta.head_sha,
                     ListedFindings{},
                     std::nullopt};
  // Returns with `revision_warning` still unset, as there are no findings to compare with the
  // head.
  if (threads.unsupported) {
    out.outcome = UnsupportedHost{std::move(*threads.unsupported)};
    return out;
  }
  ListedFindings listed = listed_from_threads(std::move(threads.threads));
  // Computed while `listed` still owns its findings; the next line moves them into the outcome.
  out.revision_warning = stale_findings_warning(meta.head_sha, listed.active);
  out.outcome = std::move(listed);
  return out;
}

std::optional<std::string> stale_findings_warning(const std::optional<std::string>& head_sha,
                                                  const std::vector<OutstandingFinding>& active) {
  if (!head_sha || active.empty()) return std::nullopt;
  size_t stale = 0;
  // Findings without an original commit aren't counted as stale but stay in the total. With head
  // `c3` and three active findings written against `c3`, `a1` and an unknown commit, the warning
  // says 1 of 3.
  for (const auto& f : active)
    if (f.original_commit && *f.original_commit != *head_sha) ++stale;
  if (stale == 0) return std::nullopt;
  return fmt::format(
      "{} of {} active finding(s) were written against an earlier commit than the current head "
      "({}). Their line numbers refer to that commit \xE2\x80\x94 re-read the code before acting "
      "on one, and do not assume it is still present.",
      stale, active.size(), *head_sha);
}

}  // namespace zentrivo::findings
