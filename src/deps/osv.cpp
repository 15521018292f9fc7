#include "deps/osv.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <unordered_map>

#include "core/error.hpp"
#include "core/json.hpp"
#include "deps/advisory.hpp"

namespace zentrivo::deps {

namespace {

std::string batch_body(const std::vector<ChangedPackage>& packages) {
  json::Ordered queries = json::Ordered::array();
  for (const auto& p : packages) {
    json::Ordered q = json::Ordered::object();
    q["version"] = p.version;
    q["package"] = json::Ordered::object();
    q["package"]["name"] = p.name;
    q["package"]["ecosystem"] = p.ecosystem;
    queries.push_back(std::move(q));
  }
  json::Ordered body = json::Ordered::object();
  body["queries"] = std::move(queries);
  return json::compact(body);
}

http::Request with_limit(http::Request r, const ScanOptions& options) {
  r.timeout = options.request_timeout;
  r.max_body_bytes = options.max_reply_bytes;
  return r;
}

bool timed_out(const http::TransportError& e) {
  return e.kind() == http::TransportError::Kind::Timeout;
}

}  // namespace

std::optional<VulnDetail> fetch_vuln(const http::Client& client, const ScanOptions& options,
                                     std::string_view id) {
  std::string url = options.api_base + "/v1/vulns/" + path_segment(id);
  http::Response res = client.send(with_limit(http::Request::get(std::move(url)), options));
  if (res.status == 404) return std::nullopt;
  if (!res.success())
    throw Error(fmt::format("OSV vulns/{} {}", id, http::status_text(res.status)));
  return read_vuln_detail(res.body);
}

std::vector<DepAdvisory> query_batch(const http::Client& client, const ScanOptions& options,
                                     const std::vector<ChangedPackage>& packages) {
  http::Request req = http::Request::post(options.api_base + "/v1/querybatch");
  req.json_body(batch_body(packages));
  http::Response res = client.send(with_limit(std::move(req), options));
  if (!res.success()) throw Error(fmt::format("OSV querybatch {}", http::status_text(res.status)));
  BatchRes reply = read_batch_reply(res.body);
  // OSV answers one result per query, in query order. Any other count says nothing
  // about some package, and a scan that read it as clean would pass a gate on
  // packages nobody checked.
  if (reply.results.size() != packages.size()) {
    throw Error(fmt::format("OSV querybatch: {} results for {} queries", reply.results.size(),
                            packages.size()));
  }

  // The distinct ids in the order the reply first names them (which keeps the output
  // stable), up to the detail limit. Only these are remembered: a reply may name
  // a million ids.
  std::vector<std::string_view> asked;
  std::unordered_map<std::string_view, const VulnDetail*> details;
  size_t pairs = 0;
  for (const auto& ids : reply.results) {
    pairs += ids.size();
    for (const auto& id : ids) {
      if (asked.size() >= options.max_packages) break;
      if (details.emplace(id, nullptr).second) asked.push_back(id);
    }
  }

  std::vector<VulnDetail> fetched;
  fetched.reserve(asked.size());
  for (std::string_view id : asked) {
    try {
      if (auto d = fetch_vuln(client, options, id)) {
        fetched.push_back(std::move(*d));
        details[id] = &fetched.back();
      }
    } catch (const http::TransportError& e) {
      if (timed_out(e)) break;
    } catch (const std::exception&) {
      // A detail is decoration: the advisory stands without it.
    }
  }

  std::vector<DepAdvisory> out;
  out.reserve(pairs);
  for (size_t i = 0; i < packages.size(); ++i) {
    const ChangedPackage& package = packages[i];
    for (const auto& id : reply.results[i]) {
      DepAdvisory a{
          .ecosystem = package.ecosystem,
          .package = package.name,
          .version = package.version,
          .id = id,
          .url = advisory_url(id),
      };
      auto it = details.find(id);
      if (it != details.end() && it->second) {
        const VulnDetail& d = *it->second;
        a.summary = advisory_summary(d);
        a.severity = advisory_severity(d);
        a.fixed = first_fixed(d.affected, package.ecosystem, package.name);
      }
      out.push_back(std::move(a));
    }
  }
  return out;
}

namespace {

// By severity rank, highest first, then by package name; stable. The positions are
// sorted and each record then moved once into its place: sorting the records
// themselves would move each about log2(n) times, and a reply may name a million.
void sort_advisories(std::vector<DepAdvisory>& advisories) {
  std::vector<int> rank(advisories.size());
  std::vector<size_t> order(advisories.size());
  for (size_t i = 0; i < advisories.size(); ++i) {
    rank[i] = advisory_severity_rank(advisories[i].severity);
    order[i] = i;
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (rank[a] != rank[b]) return rank[a] > rank[b];
    return advisories[a].package < advisories[b].package;
  });
  // Position j takes the record at order[j]; each cycle of the permutation is walked
  // once, and a placed position is marked by order[j] == j.
  for (size_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    DepAdvisory first = std::move(advisories[start]);
    size_t j = start;
    while (order[j] != start) {
      const size_t from = order[j];
      advisories[j] = std::move(advisories[from]);
      order[j] = j;
      j = from;
    }
    advisories[j] = std::move(first);
    order[j] = j;
  }
}

ScanResult scan_packages(const http::Client& client, const ScanOptions& options,
                         std::string_view diff) {
  std::vector<ChangedPackage> packages = changed_packages(diff);
  std::sort(packages.begin(), packages.end());
  packages.erase(std::unique(packages.begin(), packages.end()), packages.end());
  if (packages.empty()) return {{}, ScanStatus::NoLockfiles};
  http::check_base_url(options.api_base, "OSV_API_BASE");

  ScanStatus status = ScanStatus::Complete;
  if (packages.size() > options.max_packages) {
    spdlog::info("OSV scan: {} changed packages exceed CVE_MAX_PACKAGES={}, checking the first {}",
                 packages.size(), options.max_packages, options.max_packages);
    packages.resize(options.max_packages);
    status = ScanStatus::Truncated;
  }

  std::vector<DepAdvisory> advisories = query_batch(client, options, packages);
  sort_advisories(advisories);
  return {std::move(advisories), status};
}

}  // namespace

ScanResult scan(const http::Client& client, const ScanOptions& options, std::string_view diff) {
  if (!options.enabled) return {{}, ScanStatus::Disabled};
  // Whatever stops the scan short (OSV, or even memory) must end as "failed": a
  // review goes on without advisories, and a gate must not read it as a clean check.
  try {
    return scan_packages(client, options, diff);
  } catch (const Error& e) {
    spdlog::warn("OSV scan failed ({}); skipping dependency advisories", e.full());
  } catch (const std::exception& e) {
    spdlog::warn("OSV scan failed ({}); skipping dependency advisories", e.what());
  }
  return {{}, ScanStatus::Failed};
}

}  // namespace zentrivo::deps
