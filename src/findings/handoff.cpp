/*
 * Turns a pull request's listed findings into hand-offs, each pairing a requested fingerprint with
 * an action and a rationale. `resolve_findings` fetches the listing and `handoffs_from_listing`
 * does the rest without further requests: it joins the three lists into one search order, settles
 * which fingerprints are wanted and looks each up. The action depends only on the finding's state
 * and, for an active one, on whether its original commit is still the head.
 */
#include "findings/handoff.hpp"

#include <fmt/format.h>

#include "findings/listing.hpp"

namespace zentrivo::findings {

const std::string_view HANDOFF_DISCLAIMER =
    "Zentrivo did not modify any code, post anything, or resolve any provider thread. These are "
    "findings selected for investigation; every edit and every decision is the caller's.";

namespace {

constexpr std::string_view kNotFound =
    "No finding with that fingerprint is on this pull request. It may have been resolved and its "
    "thread deleted, or it may belong to a different PR.";
constexpr std::string_view kInvestigate =
    "Open on the current head. Read the cited code and decide whether the finding holds before "
    "changing anything.";
constexpr std::string_view kAlreadyResolved =
    "This thread is already resolved on the pull request. Nothing to do unless you are "
    "deliberately reopening it.";
constexpr std::string_view kNeedsHuman =
    "This comment carries the bot marker but no fingerprint, so it cannot be matched to a "
    "finding. A person should read it.";

}  // namespace

ResolveOutput resolve_findings(const Config& config, std::string_view provider,
                               std::string_view repo, uint64_t pr,
                               const std::vector<std::string>& fingerprints) {
  return handoffs_from_listing(get_findings(config, provider, repo, pr), fingerprints);
}

ResolveOutput handoffs_from_listing(const FindingsOutput& listing,
                                    const std::vector<std::string>& fingerprints) {
  ResolveOutput out{listing.provider,
                    listing.repo,
                    listing.pr,
                    listing.head_sha,
                    {},
                    std::nullopt,
                    std::string(HANDOFF_DISCLAIMER)};
  // Has to come before the `std::get` below, which throws when the outcome holds the other
  // alternative.
  if (const auto* unsupported = std::get_if<UnsupportedHost>(&listing.outcome)) {
    out.unsupported = unsupported->reason;
    return out;
  }
  const auto& listed = std::get<ListedFindings>(listing.outcome);
  // Active first: a fingerprint carried by an open thread and a resolved one is
  // still open.
  std::vector<OutstandingFinding> searched = listed.active;
  searched.insert(searched.end(), listed.resolved.begin(), listed.resolved.end());
  searched.insert(searched.end(), listed.unparseable.begin(), listed.unparseable.end());
  // An empty request is replaced by the active fingerprints, so it gives no hand-offs when none is
  // active. Otherwise the request is taken as it stands: its order is kept, and a fingerprint
  // named twice gets two hand-offs.
  const std::vector<std::string> requested =
      fingerprints.empty() ? active_fingerprints(searched) : fingerprints;
  out.handoffs.reserve(requested.size());
  for (const auto& fp : requested)
    out.handoffs.push_back(handoff_for_fingerprint(fp, searched, listing.head_sha));
  return out;
}

std::vector<std::string> active_fingerprints(const std::vector<OutstandingFinding>& findings) {
  std::vector<std::string> out;
  // Findings without a fingerprint are left out because the lookup that follows has nothing else
  // to match on.
  for (const auto& f : findings)
    if (f.state == FindingState::Active && f.fingerprint) out.push_back(*f.fingerprint);
  return out;
}

FindingHandoff handoff_for_fingerprint(std::string_view requested,
                                       const std::vector<OutstandingFinding>& searched,
                                       const std::optional<std::string>& head_sha) {
  for (const auto& f : searched) {
    // The first match ends the search, so the order of `searched` decides which thread wins when
    // several carry the same fingerprint.
    if (f.fingerprint && *f.fingerprint == requested) {
      auto [action, rationale] = handoff_for(f, head_sha);
      return FindingHandoff{std::string(requested), action, f, std::move(rationale)};
    }
  }
  // An unknown fingerprint becomes an entry of its own instead of an error, so one bad request
  // doesn't cost the caller the other hand-offs.
  return FindingHandoff{std::string(requested), HandoffAction::NotFound, std::nullopt,
                        std::string(kNotFound)};
}

std::pair<HandoffAction, std::string> handoff_for(const OutstandingFinding& finding,
                                                  const std::optional<std::string>& head_sha) {
  // State is settled before commits are compared: a resolved finding from an older commit is still
  // reported as already resolved, not as one to verify again.
  switch (finding.state) {
    case FindingState::Unparseable:
      return {HandoffAction::NeedsHumanJudgement, std::string(kNeedsHuman)};
    case FindingState::Resolved:
      return {HandoffAction::AlreadyResolved, std::string(kAlreadyResolved)};
    case FindingState::Active:
      break;
  }
  // Both commits must be known to call a finding outdated. Written against `a1` with head `b2`, it
  // must be verified again; with either one missing it falls through to Investigate.
  if (finding.original_commit && head_sha && *finding.original_commit != *head_sha) {
    return {HandoffAction::ReverifyAgainstHead,
            fmt::format("Written against {0}, but the head is now {1}. The line number refers to "
                        "{0} \xE2\x80\x94 read the current code before changing anything, and "
                        "treat the finding as unconfirmed until you have.",
                        *finding.original_commit, *head_sha)};
  }
  return {HandoffAction::Investigate, std::string(kInvestigate)};
}

}  // namespace zentrivo::findings
