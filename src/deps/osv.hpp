// The dependency scan of a pull-request review: the packages a diff adds or bumps
// (deps/lockfiles), one OSV batch query for them, one detail request per reported
// advisory, and a status saying how far it got. Called by review/dependency_scan,
// once per pull-request review, on the diff as fetched, before any filter.
//
// The scan fails open: it never throws. A failed or timed-out batch query ends as
// status "failed" with no advisories, so a review still completes when OSV is
// down, while a CI gate can tell a finished check from one that never happened.
//
// What OSV sends is bounded in total, not only per reply: the whole scan has one
// time limit, a detail is kept only as far as it is shown, and past
// `kListedAdvisories` the advisories are counted, not listed.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deps/lockfiles.hpp"
#include "deps/records.hpp"
#include "deps/wire.hpp"
#include "http/client.hpp"

namespace zentrivo::deps {

// The most advisories a scan lists, highest severity first; a reply may name a
// million, and each listed one is printed, rendered into the summary and posted.
inline constexpr size_t kListedAdvisories = 100;

// The settings the scan reads; the review engine fills them from its `Config`.
struct ScanOptions {
  bool enabled = true;          // CVE_SCAN
  uint64_t max_packages = 100;  // CVE_MAX_PACKAGES: packages queried, details fetched
  std::string api_base;         // OSV_API_BASE, the "/v1/..." paths appended as is
  // Each OSV request's own limit, its redirects included, so a server that never
  // answers cannot hold the review (the review's client has none).
  std::chrono::milliseconds request_timeout{30'000};
  // The whole scan's limit, shared by the batch query and every detail fetch: a
  // server that answers each request just within its own limit would otherwise
  // hold the review for one limit per advisory. Details not in by then are missing.
  std::chrono::milliseconds time_limit{60'000};
  // Each OSV answer's size cap: far above a batch answer for the most packages
  // queried or any advisory's record, so a server that sends without end stops here.
  uint64_t max_reply_bytes = uint64_t{16} << 20;
};

struct ScanResult {
  // One per (package, advisory) pair, ordered by severity rank, highest first, then
  // by package name; at most `kListedAdvisories`, the rest counted in `omitted`.
  std::vector<DepAdvisory> advisories;
  ScanStatus status = ScanStatus::Disabled;
  Omitted omitted;
  Unchecked unchecked;

  // Every advisory found, listed or not.
  uint64_t found() const { return advisories.size() + omitted.unlisted; }
};

// The scan of `diff`, whose lacks `withheld` says. It checks what the diff shows;
// when the diff lacks the changes of a file it reads, or the host's list of changed
// files was cut, what it found is all it can say, and the status is "truncated".
ScanResult scan(const http::Client& client, const ScanOptions& options, std::string_view diff,
                const Withheld& withheld = {});

// POST {base}/v1/querybatch for `packages` (in order), then the details of the
// distinct advisory ids in first-seen order, at most `max_packages` of them, all
// within `time_limit` from the start; the advisories as `ScanResult` holds them,
// with the status left "complete". Throws zentrivo::Error when the batch query gets
// no answer, a non-2xx status, an unreadable body or not one result per query; a
// detail that cannot be had leaves its advisories without summary, severity and
// fix. A detail request that times out, or the time limit, ends the detail fetches:
// the server is not answering, and the advisories are already known. Of a detail
// only what is shown is kept: summary, severity and fixed version, each clipped.
ScanResult query_batch(const http::Client& client, const ScanOptions& options,
                       const std::vector<ChangedPackage>& packages);

// GET {base}/v1/vulns/{id}, given up after `request_timeout` or at `deadline`,
// whichever comes first, redirects included: none on 404; throws on no answer
// (http::TransportError), another non-2xx status, or an unreadable body.
std::optional<VulnDetail> fetch_vuln(const http::Client& client, const ScanOptions& options,
                                     std::string_view id,
                                     std::chrono::steady_clock::time_point deadline);

}  // namespace zentrivo::deps
