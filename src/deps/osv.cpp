#include "deps/osv.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <unordered_map>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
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

using Clock = std::chrono::steady_clock;

// How much of an advisory's own texts is kept: a summary is a line and severity and
// fixed version are words, while a record may hold megabytes in any of them.
constexpr size_t kSummaryChars = 300;
constexpr size_t kWordChars = 100;

// A request with the size cap, its own time limit and the scan's deadline, both
// covering every redirect it is sent on.
http::Request with_limit(http::Request r, const ScanOptions& options, Clock::time_point deadline) {
  r.timeout = options.request_timeout;
  r.deadline = deadline;
  r.max_body_bytes = options.max_reply_bytes;
  return r;
}

bool timed_out(const http::TransportError& e) {
  return e.kind() == http::TransportError::Kind::Timeout;
}

// `s` cut to `chars` characters, an ellipsis saying where.
std::string clipped(std::string_view s, size_t chars) {
  const std::string_view kept = text::take_chars(s, chars);
  return kept.size() == s.size() ? std::string(s) : std::string(kept) + "\xE2\x80\xA6";
}
// A severity or fixed version, cut as a word.
std::optional<std::string> clipped_word(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return clipped(*s, kWordChars);
}

// The batch reply, checked to answer every query. The reply's text is gone once it
// is read.
BatchRes ask_batch(const http::Client& client, const ScanOptions& options,
                   const std::vector<ChangedPackage>& packages, Clock::time_point deadline) {
  http::Request req = http::Request::post(options.api_base + "/v1/querybatch");
  req.json_body(batch_body(packages));
  const http::Response res = client.send(with_limit(std::move(req), options, deadline));
  if (!res.success()) throw Error(fmt::format("OSV querybatch {}", http::status_text(res.status)));
  BatchRes reply = read_batch_reply(res.body, packages.size());
  // OSV answers one result per query, in query order. Any other count says nothing
  // about some package, and a scan that read it as clean would pass a gate on
  // packages nobody checked.
  if (reply.answered != packages.size()) {
    throw Error(
        fmt::format("OSV querybatch: {} results for {} queries", reply.answered, packages.size()));
  }
  return reply;
}

// An advisory whose detail is asked for: its id, the queried packages that reported
// it (positions, ascending), and what is kept of its detail once that came: only
// what the section shows, clipped, with the first fixed version of each reporter.
struct Asked {
  std::string_view id;
  std::vector<size_t> reporters;
  bool fetched = false;
  // Asked and answered without a detail; neither this nor `fetched`: not in time.
  bool refused = false;
  std::string summary;
  std::optional<std::string> severity;
  int rank = 0;
  std::vector<std::optional<std::string>> fixed;  // one per reporter

  void keep(const VulnDetail& d, const std::vector<ChangedPackage>& packages) {
    summary = clipped(advisory_summary(d), kSummaryChars);
    severity = clipped_word(advisory_severity(d));
    rank = advisory_severity_rank(severity);
    for (size_t p : reporters)
      fixed.push_back(
          clipped_word(first_fixed(d.affected, packages[p].ecosystem, packages[p].name)));
    fetched = true;
  }
  const std::optional<std::string>& fixed_for(size_t package) const {
    const auto it = std::lower_bound(reporters.begin(), reporters.end(), package);
    return fixed[static_cast<size_t>(it - reporters.begin())];
  }
};

// One (package, advisory) pair as the list orders it.
struct Pair {
  size_t package;
  const std::string* id;
  const Asked* detail;  // none when its detail was not had
  int rank;
  uint64_t seq;  // the pair's place in the reply
};

}  // namespace

std::optional<VulnDetail> fetch_vuln(const http::Client& client, const ScanOptions& options,
                                     std::string_view id, Clock::time_point deadline) {
  std::string url = options.api_base + "/v1/vulns/" + path_segment(id);
  http::Response res =
      client.send(with_limit(http::Request::get(std::move(url)), options, deadline));
  if (res.status == 404) return std::nullopt;
  if (!res.success())
    throw Error(fmt::format("OSV vulns/{} {}", id, http::status_text(res.status)));
  return read_vuln_detail(res.body);
}

ScanResult query_batch(const http::Client& client, const ScanOptions& options,
                       const std::vector<ChangedPackage>& packages) {
  const Clock::time_point deadline = Clock::now() + options.time_limit;
  const BatchRes reply = ask_batch(client, options, packages, deadline);

  // The distinct ids in the order the reply first names them (which keeps the output
  // stable), up to the detail limit. Only these are remembered: a reply may name
  // a million ids.
  std::vector<Asked> asked;
  std::unordered_map<std::string_view, size_t> slot;  // id -> its place in `asked`
  for (size_t i = 0; i < packages.size(); ++i) {
    for (const auto& id : reply.results[i]) {
      auto it = slot.find(id);
      if (it == slot.end()) {
        if (asked.size() >= options.max_packages) continue;
        it = slot.emplace(id, asked.size()).first;
        asked.push_back({.id = id});
      }
      std::vector<size_t>& reporters = asked[it->second].reporters;
      if (reporters.empty() || reporters.back() != i) reporters.push_back(i);
    }
  }

  // One after another until the scan's time is up; what did not come by then is
  // counted.
  uint64_t late = 0;
  for (size_t k = 0; k < asked.size(); ++k) {
    if (Clock::now() >= deadline) {
      late = asked.size() - k;
      break;
    }
    try {
      if (auto d = fetch_vuln(client, options, asked[k].id, deadline))
        asked[k].keep(*d, packages);
      else
        asked[k].refused = true;
    } catch (const http::TransportError& e) {
      if (timed_out(e)) {
        late = asked.size() - k;
        break;
      }
      asked[k].refused = true;
    } catch (const std::exception&) {
      // A detail is decoration: the advisory stands without it.
      asked[k].refused = true;
    }
  }

  // The pairs in list order: by severity rank, highest first, then by package name,
  // then in reply order. Only the first kListedAdvisories are kept, in a heap whose
  // front is the last of them; the rest are counted.
  const auto before = [&](const Pair& a, const Pair& b) {
    if (a.rank != b.rank) return a.rank > b.rank;
    if (const int c = packages[a.package].name.compare(packages[b.package].name); c != 0)
      return c < 0;
    return a.seq < b.seq;
  };
  std::vector<Pair> listed;
  uint64_t pairs = 0;
  Omitted omitted;
  for (size_t i = 0; i < packages.size(); ++i) {
    for (const auto& id : reply.results[i]) {
      const Asked* detail = nullptr;
      if (auto it = slot.find(id); it == slot.end())
        ++omitted.details_unasked;
      else if (asked[it->second].fetched)
        detail = &asked[it->second];
      else if (asked[it->second].refused)
        ++omitted.details_refused;
      else
        ++omitted.details_late;
      const Pair pair{i, &id, detail, detail ? detail->rank : 0, pairs++};
      if (listed.size() < kListedAdvisories) {
        listed.push_back(pair);
        std::push_heap(listed.begin(), listed.end(), before);
      } else if (before(pair, listed.front())) {
        std::pop_heap(listed.begin(), listed.end(), before);
        listed.back() = pair;
        std::push_heap(listed.begin(), listed.end(), before);
      }
    }
  }
  std::sort_heap(listed.begin(), listed.end(), before);

  omitted.unlisted = pairs - listed.size();
  ScanResult out{.status = ScanStatus::Complete, .omitted = omitted};
  if (out.omitted.unlisted > 0) {
    spdlog::info("OSV scan: {} advisories found, listing the {} rated highest", pairs,
                 listed.size());
  }
  if (late > 0) {
    spdlog::info("OSV scan: no answer in time for the details of {} {}", late,
                 late == 1 ? "advisory" : "advisories");
  }
  out.advisories.reserve(listed.size());
  for (const Pair& p : listed) {
    const ChangedPackage& package = packages[p.package];
    DepAdvisory a{
        .ecosystem = package.ecosystem,
        .package = package.name,
        .version = package.version,
        .id = *p.id,
        .url = advisory_url(*p.id),
    };
    if (p.detail) {
      a.summary = p.detail->summary;
      a.severity = p.detail->severity;
      a.fixed = p.detail->fixed_for(p.package);
    }
    out.advisories.push_back(std::move(a));
  }
  return out;
}

namespace {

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

  ScanResult r = query_batch(client, options, packages);
  r.status = status;
  r.unchecked.past_max_packages = status == ScanStatus::Truncated;
  return r;
}

// What of the files the scan reads the diff lacked.
Unchecked unseen_by(const Withheld& withheld) {
  Unchecked u;
  for (const auto& f : withheld.files) {
    const bool host = f.why == Withheld::Why::HostLimit;
    ++(host ? u.withheld : u.left_out);
    // A removed file adds no package: its missing lines hide nothing from the scan.
    if (!f.removed && reads_file(f.path))
      (host ? u.withheld_lockfiles : u.left_out_lockfiles).push_back(f.path);
  }
  u.list_cut = withheld.list_cut;
  u.listed = withheld.listed;
  return u;
}

}  // namespace

ScanResult scan(const http::Client& client, const ScanOptions& options, std::string_view diff,
                const Withheld& withheld) {
  if (!options.enabled) return {{}, ScanStatus::Disabled};
  ScanResult r{{}, ScanStatus::Failed};
  // Whatever stops the scan short (OSV, or even memory) must end as "failed": a
  // review goes on without advisories, and a gate must not read it as a clean check.
  try {
    r = scan_packages(client, options, diff);
  } catch (const Error& e) {
    spdlog::warn("OSV scan failed ({}); skipping dependency advisories", e.full());
  } catch (const std::exception& e) {
    spdlog::warn("OSV scan failed ({}); skipping dependency advisories", e.what());
  }
  const bool past_max_packages = r.unchecked.past_max_packages;
  r.unchecked = unseen_by(withheld);
  r.unchecked.past_max_packages = past_max_packages;
  // What the diff did not show may add any package: the check is not finished.
  if (r.unchecked.unseen() && r.status != ScanStatus::Failed) r.status = ScanStatus::Truncated;
  return r;
}

}  // namespace zentrivo::deps
