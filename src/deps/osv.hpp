// The dependency scan of a pull-request review: the packages a diff adds or bumps
// (deps/lockfiles), one OSV batch query for them, one detail request per reported
// advisory, and a status saying how far it got. Called by review/dependency_scan,
// once per pull-request review, on the diff as fetched, before any filter.
//
// The scan fails open: it never throws. A failed or timed-out batch query ends as
// status "failed" with no advisories, so a review still completes when OSV is
// down, while a CI gate can tell a finished check from one that never happened.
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

// The settings the scan reads; the review engine fills them from its `Config`.
struct ScanOptions {
  bool enabled = true;          // CVE_SCAN
  uint64_t max_packages = 100;  // CVE_MAX_PACKAGES: packages queried, details fetched
  std::string api_base;         // OSV_API_BASE, the "/v1/..." paths appended as is
  // Each OSV request's own limit, so a server that never answers cannot hold the
  // review (the review's client has none).
  std::chrono::milliseconds request_timeout{30'000};
  // Each OSV answer's size cap: far above a batch answer for the most packages
  // queried or any advisory's record, so a server that sends without end stops here.
  uint64_t max_reply_bytes = uint64_t{16} << 20;
};

struct ScanResult {
  // Ordered by severity rank, highest first, then by package name.
  std::vector<DepAdvisory> advisories;
  ScanStatus status = ScanStatus::Disabled;
};

ScanResult scan(const http::Client& client, const ScanOptions& options, std::string_view diff);

// POST {base}/v1/querybatch for `packages` (in order), then the details of the
// distinct advisory ids in first-seen order, at most `max_packages` of them; one
// `DepAdvisory` per (package, id) pair, in reply order. Throws zentrivo::Error when
// the batch query gets no answer, a non-2xx status, an unreadable body or not one
// result per query; a detail that cannot be had leaves its advisories without
// summary, severity and fix. A detail request that times out ends the detail
// fetches: the server is not answering, and the advisories are already known.
std::vector<DepAdvisory> query_batch(const http::Client& client, const ScanOptions& options,
                                     const std::vector<ChangedPackage>& packages);

// GET {base}/v1/vulns/{id}: none on 404; throws on no answer (http::TransportError),
// another non-2xx status, or an unreadable body.
std::optional<VulnDetail> fetch_vuln(const http::Client& client, const ScanOptions& options,
                                     std::string_view id);

}  // namespace zentrivo::deps
