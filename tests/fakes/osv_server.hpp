// Fake OSV API for tests and benchmarks, speaking the real wire format:
// POST /v1/querybatch answers one result per query, in query order, from the
// advisories registered with `affect` ({} for a clean package, as OSV writes it);
// GET /v1/vulns/{id} serves the records registered with `detail`, else the one
// reply given to `reply_other_details`, else 404.
// Every request is recorded; `reply_batch` / `reply_detail` replace an answer with
// any status, body, redirect and delay (delays end early when the server stops),
// or with a body that never ends, fast or a byte at a time.
//
//   fakes::FakeOsvServer osv;
//   osv.affect("npm", "lodash", "4.17.20", {"GHSA-35jh-r3h4-6jhm"});
//   osv.detail("GHSA-35jh-r3h4-6jhm", fakes::osv_vuln({.id = "GHSA-35jh-r3h4-6jhm", ...}));
//   options.api_base = osv.base_url();   // "http://127.0.0.1:PORT"
//   ... run the scan ...
//   auto queries = osv.batch_queries();  // the "queries" array of each batch request
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "fakes/loopback_server.hpp"

namespace zentrivo::fakes {

struct OsvReply {
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};
  // A body without end: white space as fast as the client reads, or, when
  // `trickle_every` is set, one byte per that interval.
  bool endless = false;
  std::optional<std::chrono::milliseconds> trickle_every{};
  // Sent as the "Location" header when set (with a 3xx status, a redirect).
  std::string location{};
};

// The fields of a vulnerability record a test cares about; `osv_vuln` writes the
// whole record as osv.dev does (aliases, modified, purl, range types and all).
struct OsvVuln {
  std::string id;
  std::optional<std::string> summary;
  std::optional<std::string> details;
  std::optional<std::string> severity;  // database_specific.severity
  std::string ecosystem = "npm";
  std::string name;
  std::optional<std::string> fixed;
};

inline std::string osv_vuln(const OsvVuln& v) {
  nlohmann::ordered_json events = nlohmann::ordered_json::array({{{"introduced", "0"}}});
  if (v.fixed) events.push_back({{"fixed", *v.fixed}});
  nlohmann::ordered_json j;
  j["id"] = v.id;
  j["modified"] = "2024-03-01T12:00:00Z";
  j["published"] = "2024-02-01T12:00:00Z";
  j["aliases"] = nlohmann::ordered_json::array({"CVE-2024-0001"});
  if (v.summary) j["summary"] = *v.summary;
  if (v.details) j["details"] = *v.details;
  j["affected"] = nlohmann::ordered_json::array(
      {{{"package", {{"ecosystem", v.ecosystem}, {"name", v.name}, {"purl", "pkg:x/" + v.name}}},
        {"ranges", nlohmann::ordered_json::array({{{"type", "SEMVER"}, {"events", events}}})},
        {"database_specific", {{"source", "https://example.invalid/advisory.json"}}}}});
  j["references"] = nlohmann::ordered_json::array({{{"type", "WEB"}, {"url", "https://x"}}});
  if (v.severity) j["database_specific"] = {{"severity", *v.severity}, {"cwe_ids", {"CWE-79"}}};
  j["schema_version"] = "1.6.0";
  return j.dump();
}

class FakeOsvServer {
 public:
  FakeOsvServer()
      : server_({
            {"POST", "/v1/querybatch",
             [this](const httplib::Request& req, httplib::Response& res) { batch(req, res); }},
            {"GET", "/v1/vulns/(.*)",
             [this](const httplib::Request& req, httplib::Response& res) {
               vuln(req.matches[1], res);
             }},
        }) {}

  // OSV reports `ids` for this exact package version.
  void affect(const std::string& ecosystem, const std::string& name, const std::string& version,
              std::vector<std::string> ids) {
    std::lock_guard lock(mu_);
    affected_[{ecosystem, name, version}] = std::move(ids);
  }
  void detail(const std::string& id, std::string record_json) {
    std::lock_guard lock(mu_);
    details_[id] = OsvReply{200, std::move(record_json)};
  }
  void reply_batch(OsvReply reply) {
    std::lock_guard lock(mu_);
    batch_reply_ = std::move(reply);
  }
  void reply_detail(const std::string& id, OsvReply reply) {
    std::lock_guard lock(mu_);
    details_[id] = std::move(reply);
  }
  // The answer for every id without its own: one copy held, however many ids ask.
  void reply_other_details(OsvReply reply) {
    std::lock_guard lock(mu_);
    other_details_ = std::make_shared<const OsvReply>(std::move(reply));
  }

  std::string base_url() const { return server_.base_url(); }
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  size_t request_count() const { return server_.request_count(); }
  // Body bytes sent by endless replies so far.
  uint64_t bytes_streamed() const { return streamed_->load(); }

  // The "queries" array of every batch request, in arrival order.
  std::vector<nlohmann::json> batch_queries() const {
    std::vector<nlohmann::json> out;
    for (const auto& r : server_.requests())
      if (r.path == "/v1/querybatch") out.push_back(nlohmann::json::parse(r.body).at("queries"));
    return out;
  }
  // The detail requests' paths as sent (percent-encoding kept), in arrival order.
  std::vector<std::string> detail_targets() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests())
      if (r.method == "GET") out.push_back(r.target);
    return out;
  }

 private:
  void batch(const httplib::Request& req, httplib::Response& res) {
    std::optional<OsvReply> scripted;
    nlohmann::json results = nlohmann::json::array();
    {
      std::lock_guard lock(mu_);
      scripted = batch_reply_;
      if (!scripted) {
        auto queries = nlohmann::json::parse(req.body).at("queries");
        for (const auto& q : queries) {
          auto key = std::make_tuple(q.at("package").at("ecosystem").get<std::string>(),
                                     q.at("package").at("name").get<std::string>(),
                                     q.at("version").get<std::string>());
          nlohmann::json result = nlohmann::json::object();
          if (auto it = affected_.find(key); it != affected_.end()) {
            result["vulns"] = nlohmann::json::array();
            for (const auto& id : it->second)
              result["vulns"].push_back({{"id", id}, {"modified", "2024-03-01T12:00:00Z"}});
          }
          results.push_back(std::move(result));
        }
      }
    }
    if (scripted) return answer(*scripted, res);
    answer(OsvReply{200, nlohmann::json{{"results", results}}.dump()}, res);
  }

  void vuln(const std::string& id, httplib::Response& res) {
    std::shared_ptr<const OsvReply> reply;
    {
      std::lock_guard lock(mu_);
      if (auto it = details_.find(id); it != details_.end())
        reply = std::make_shared<const OsvReply>(it->second);
      else
        reply = other_details_;
    }
    if (!reply) {
      res.status = 404;
      res.set_content(R"({"code":5,"message":"Bug not found."})", "application/json");
      return;
    }
    answer(*reply, res);
  }

  void answer(const OsvReply& reply, httplib::Response& res) {
    if (reply.delay.count() > 0) server_.pause(reply.delay);
    res.status = reply.status;
    if (!reply.location.empty()) res.set_header("Location", reply.location);
    if (reply.endless) {
      res.set_chunked_content_provider(
          "application/json",
          [this, every = reply.trickle_every, sent = streamed_](size_t, httplib::DataSink& sink) {
            static const std::string piece(64 * 1024, ' ');
            const size_t n = every ? 1 : piece.size();
            if (every) server_.pause(*every);
            *sent += n;
            return sink.write(piece.data(), n);
          });
      return;
    }
    res.set_content(reply.body, "application/json");
  }

  mutable std::mutex mu_;
  std::map<std::tuple<std::string, std::string, std::string>, std::vector<std::string>> affected_;
  std::map<std::string, OsvReply> details_;
  std::optional<OsvReply> batch_reply_;
  std::shared_ptr<const OsvReply> other_details_;
  std::shared_ptr<std::atomic<uint64_t>> streamed_ = std::make_shared<std::atomic<uint64_t>>(0);
  LoopbackServer server_;  // last: starts answering once the tables exist
};

// The one advisory most tests need: lodash 4.17.19 on npm, HIGH, fixed in 4.17.20.
inline void affect_lodash(FakeOsvServer& osv) {
  osv.affect("npm", "lodash", "4.17.19", {"GHSA-p6mc-m468-83gw"});
  osv.detail("GHSA-p6mc-m468-83gw", osv_vuln({.id = "GHSA-p6mc-m468-83gw",
                                              .summary = "Prototype Pollution in lodash",
                                              .severity = "HIGH",
                                              .name = "lodash",
                                              .fixed = "4.17.20"}));
}

}  // namespace zentrivo::fakes
