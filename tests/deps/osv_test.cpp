#include "deps/osv.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "deps/render.hpp"
#include "fakes/osv_server.hpp"
#include "platform/log.hpp"
#include "support/hang_guard.hpp"
#include "support/peak_memory.hpp"

namespace zentrivo::deps {
namespace {

using namespace std::chrono_literals;

// A Cargo.lock section that adds each (name, version).
std::string cargo_diff(const std::vector<std::pair<std::string, std::string>>& packages) {
  std::string d = "diff --git a/Cargo.lock b/Cargo.lock\n--- a/Cargo.lock\n+++ b/Cargo.lock\n";
  d += fmt::format("@@ -0,0 +1,{} @@\n", packages.size() * 3);
  for (const auto& [name, version] : packages)
    d += fmt::format("+[[package]]\n+name = \"{}\"\n+version = \"{}\"\n", name, version);
  return d;
}

class OsvScan : public ::testing::Test {
 protected:
  ScanOptions options() const {
    return ScanOptions{.enabled = true, .max_packages = 100, .api_base = osv.base_url()};
  }
  ScanResult run(std::string_view diff) { return scan(client, options(), diff); }
  ScanResult run(std::string_view diff, const ScanOptions& o) { return scan(client, o, diff); }

  fakes::FakeOsvServer osv;
  http::Client client;
};

std::vector<std::string> ids(const ScanResult& r) {
  std::vector<std::string> out;
  for (const auto& a : r.advisories) out.push_back(a.package + ":" + a.id);
  return out;
}

TEST_F(OsvScan, NothingToAskSendsNothing) {
  ScanOptions off = options();
  off.enabled = false;
  auto r = run(cargo_diff({{"regex", "1.5.6"}}), off);
  EXPECT_EQ(r.status, ScanStatus::Disabled);

  r = run(
      "diff --git a/src/a.rs b/src/a.rs\n--- a/src/a.rs\n+++ b/src/a.rs\n@@ -1 +1 @@\n-a\n+b\n");
  EXPECT_EQ(r.status, ScanStatus::NoLockfiles);
  r =
      run("diff --git a/Cargo.lock b/Cargo.lock\n--- a/Cargo.lock\n+++ b/Cargo.lock\n"
          "@@ -1,3 +0,0 @@\n-[[package]]\n-name = \"a\"\n-version = \"1.0.0\"\n");
  EXPECT_EQ(r.status, ScanStatus::NoLockfiles);
  EXPECT_TRUE(r.advisories.empty());
  EXPECT_EQ(osv.request_count(), 0u);
}

TEST_F(OsvScan, CompleteScanWithDetails) {
  osv.affect("crates.io", "regex", "1.5.4", {"RUSTSEC-2022-0013", "GHSA-m5pq-gvj9-9vr8"});
  osv.affect("crates.io", "smallvec", "1.6.0", {"RUSTSEC-2021-0003"});
  osv.detail("RUSTSEC-2022-0013",
             fakes::osv_vuln({.id = "RUSTSEC-2022-0013",
                              .summary = "Regexes with large repetitions on empty sub-expressions "
                                         "take a very long time to parse",
                              .severity = "high",
                              .ecosystem = "crates.io",
                              .name = "regex",
                              .fixed = "1.5.5"}));
  osv.detail("RUSTSEC-2021-0003", fakes::osv_vuln({.id = "RUSTSEC-2021-0003",
                                                   .details = "Buffer overflow in insert_many",
                                                   .severity = "CRITICAL",
                                                   .ecosystem = "crates.io",
                                                   .name = "smallvec",
                                                   .fixed = "1.6.1"}));
  // The same version in a second lockfile is queried once.
  std::string diff = cargo_diff({{"smallvec", "1.6.0"}, {"regex", "1.5.4"}}) +
                     "diff --git a/tools/Cargo.lock b/tools/Cargo.lock\n--- a/tools/Cargo.lock\n"
                     "+++ b/tools/Cargo.lock\n@@ -0,0 +1,2 @@\n+name = \"regex\"\n"
                     "+version = \"1.5.4\"\n";
  auto r = run(diff);

  EXPECT_EQ(r.status, ScanStatus::Complete);
  auto reqs = osv.requests();
  ASSERT_GE(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/v1/querybatch");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].body,
            R"({"queries":[{"version":"1.5.4","package":{"name":"regex","ecosystem":"crates.io"}},)"
            R"({"version":"1.6.0","package":{"name":"smallvec","ecosystem":"crates.io"}}]})");
  // One detail request per distinct id, in the order the reply first named them.
  EXPECT_EQ(osv.detail_targets(), (std::vector<std::string>{"/v1/vulns/RUSTSEC-2022-0013",
                                                            "/v1/vulns/GHSA-m5pq-gvj9-9vr8",
                                                            "/v1/vulns/RUSTSEC-2021-0003"}));

  ASSERT_EQ(r.advisories.size(), 3u);
  // CRITICAL, then HIGH, then the one without a detail (404).
  EXPECT_EQ(ids(r),
            (std::vector<std::string>{"smallvec:RUSTSEC-2021-0003", "regex:RUSTSEC-2022-0013",
                                      "regex:GHSA-m5pq-gvj9-9vr8"}));
  const DepAdvisory& top = r.advisories[0];
  EXPECT_EQ(top.ecosystem, "crates.io");
  EXPECT_EQ(top.version, "1.6.0");
  EXPECT_EQ(top.summary, "Buffer overflow in insert_many");
  EXPECT_EQ(top.severity, "CRITICAL");
  EXPECT_EQ(top.fixed, "1.6.1");
  EXPECT_EQ(top.url, "https://osv.dev/vulnerability/RUSTSEC-2021-0003");
  const DepAdvisory& bare = r.advisories[2];
  EXPECT_EQ(bare.summary, "");
  EXPECT_EQ(bare.severity, std::nullopt);
  EXPECT_EQ(bare.fixed, std::nullopt);
}

TEST_F(OsvScan, OneIdForTwoPackagesIsFetchedOnce) {
  osv.affect("crates.io", "a", "1.0.0", {"SHARED"});
  osv.affect("crates.io", "b", "1.0.0", {"SHARED"});
  osv.detail("SHARED", fakes::osv_vuln({.id = "SHARED",
                                        .summary = "s",
                                        .ecosystem = "crates.io",
                                        .name = "b",
                                        .fixed = "1.0.1"}));
  auto r = run(cargo_diff({{"b", "1.0.0"}, {"a", "1.0.0"}}));
  EXPECT_EQ(osv.detail_targets().size(), 1u);
  ASSERT_EQ(r.advisories.size(), 2u);
  EXPECT_EQ(ids(r), (std::vector<std::string>{"a:SHARED", "b:SHARED"}));
  // The fixed version is looked up per package.
  EXPECT_EQ(r.advisories[0].fixed, std::nullopt);
  EXPECT_EQ(r.advisories[1].fixed, "1.0.1");
  EXPECT_EQ(r.advisories[0].summary, "s");
}

TEST_F(OsvScan, OrderBySeverityThenPackage) {
  osv.affect("crates.io", "a", "1.0.0", {"LOW-1"});
  osv.affect("crates.io", "b", "1.0.0", {"NONE-1"});
  osv.affect("crates.io", "c", "1.0.0", {"CRIT-1"});
  osv.affect("crates.io", "d", "1.0.0", {"HIGH-D"});
  osv.affect("crates.io", "e", "1.0.0", {"HIGH-E"});
  osv.detail("LOW-1", fakes::osv_vuln({.id = "LOW-1", .severity = "LOW", .name = "a"}));
  osv.detail("NONE-1", fakes::osv_vuln({.id = "NONE-1", .name = "b"}));
  osv.detail("CRIT-1", fakes::osv_vuln({.id = "CRIT-1", .severity = "CRITICAL", .name = "c"}));
  osv.detail("HIGH-D", fakes::osv_vuln({.id = "HIGH-D", .severity = "HIGH", .name = "d"}));
  osv.detail("HIGH-E", fakes::osv_vuln({.id = "HIGH-E", .severity = "high", .name = "e"}));
  auto r = run(
      cargo_diff({{"e", "1.0.0"}, {"d", "1.0.0"}, {"c", "1.0.0"}, {"b", "1.0.0"}, {"a", "1.0.0"}}));
  EXPECT_EQ(ids(r),
            (std::vector<std::string>{"c:CRIT-1", "d:HIGH-D", "e:HIGH-E", "a:LOW-1", "b:NONE-1"}));

  // Two pairs that trade places.
  const std::pair<const char*, const char*> rated[] = {
      {"f", "HIGH"}, {"g", "CRITICAL"}, {"h", "LOW"}, {"i", "MEDIUM"}};
  for (const auto& [name, severity] : rated) {
    osv.affect("crates.io", name, "1.0.0", {std::string(severity) + "-" + name});
    osv.detail(std::string(severity) + "-" + name,
               fakes::osv_vuln({.id = "x", .severity = severity, .name = name}));
  }
  r = run(cargo_diff({{"i", "1.0.0"}, {"h", "1.0.0"}, {"g", "1.0.0"}, {"f", "1.0.0"}}));
  EXPECT_EQ(ids(r),
            (std::vector<std::string>{"g:CRITICAL-g", "f:HIGH-f", "i:MEDIUM-i", "h:LOW-h"}));
}

// Past the listed count advisories are counted: the list keeps the highest rated,
// whatever their place in the reply, and then the order of the rest.
TEST_F(OsvScan, AdvisoriesPastTheListAreCounted) {
  std::vector<std::string> many;
  for (int i = 0; i < 150; ++i) many.push_back(fmt::format("ID-{:03}", i));
  osv.affect("crates.io", "b", "1.0.0", many);
  osv.affect("crates.io", "a", "1.0.0", {"LOW-A"});
  osv.detail("ID-149", fakes::osv_vuln({.id = "ID-149", .severity = "CRITICAL", .name = "b"}));
  osv.detail("LOW-A", fakes::osv_vuln({.id = "LOW-A", .severity = "LOW", .name = "a"}));
  ScanOptions all = options();
  all.max_packages = 200;
  auto r = run(cargo_diff({{"b", "1.0.0"}, {"a", "1.0.0"}}), all);
  EXPECT_EQ(r.status, ScanStatus::Complete);
  ASSERT_EQ(r.advisories.size(), kListedAdvisories);
  const auto listed = ids(r);
  EXPECT_EQ(listed[0], "b:ID-149");
  EXPECT_EQ(listed[1], "a:LOW-A");
  EXPECT_EQ(listed[2], "b:ID-000");
  EXPECT_EQ(listed.back(), "b:ID-097");
  // The 149 without a record of their own (404) are said too.
  EXPECT_EQ(r.omitted, (Omitted{.unlisted = 151 - kListedAdvisories, .details_refused = 149}));
}

TEST_F(OsvScan, PackageLimit) {
  std::vector<std::pair<std::string, std::string>> many;
  for (int i = 0; i < 150; ++i) many.emplace_back(fmt::format("pkg{:03}", 149 - i), "1.0.0");
  auto r = run(cargo_diff(many));
  EXPECT_EQ(r.status, ScanStatus::Truncated);
  auto queries = osv.batch_queries();
  ASSERT_EQ(queries.size(), 1u);
  ASSERT_EQ(queries[0].size(), 100u);
  EXPECT_EQ(queries[0][0]["package"]["name"], "pkg000");
  EXPECT_EQ(queries[0][99]["package"]["name"], "pkg099");

  ScanOptions none = options();
  none.max_packages = 0;
  r = run(cargo_diff({{"a", "1.0.0"}}), none);
  EXPECT_EQ(r.status, ScanStatus::Truncated);
  EXPECT_TRUE(r.advisories.empty());
  queries = osv.batch_queries();
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(queries[1], nlohmann::json::array());
}

// A diff that lacks part of the change: the scan checks what it shows and says it
// could not check the rest, by what it lacked. A file it reads whose changes are
// missing, or a list of files the host cut, leaves the check unfinished; a missing
// source file, or a lockfile the change removes, leaves it as it was.
TEST_F(OsvScan, WhatTheDiffLacksLeavesTheCheckUnfinished) {
  osv.affect("crates.io", "regex", "1.5.4", {"RUSTSEC-2022-0013"});
  using Why = Withheld::Why;
  const std::string source =
      "diff --git a/src/a.rs b/src/a.rs\n--- a/src/a.rs\n+++ b/src/a.rs\n@@ -1 +1 @@\n-a\n+b\n";
  const std::string flagged = cargo_diff({{"regex", "1.5.4"}});
  Withheld cut;
  cut.list_cut = Withheld::ListCut::Ceiling;
  cut.listed = 3000;
  struct Case {
    const char* name;
    std::string diff;
    Withheld withheld;
    ScanStatus status;
    size_t advisories;
    std::vector<std::string> withheld_lockfiles, left_out_lockfiles;
    bool off = false;
  };
  const Case cases[] = {
      {"a source file withheld",
       source,
       {{{"src/b.rs", Why::HostLimit}}},
       ScanStatus::NoLockfiles,
       0},
      {"a lockfile withheld",
       source,
       {{{"src/b.rs", Why::HostLimit}, {"api/requirements.txt", Why::HostLimit}}},
       ScanStatus::Truncated,
       0,
       {"api/requirements.txt"}},
      {"a removed lockfile withheld",
       source,
       {{{"Gemfile.lock", Why::HostLimit, true}}},
       ScanStatus::NoLockfiles,
       0},
      {"a lockfile left out, another checked",
       flagged,
       {{{"web/yarn.lock", Why::ForSize}}},
       ScanStatus::Truncated,
       1,
       {},
       {"web/yarn.lock"}},
      {"the list cut, a lockfile checked", flagged, cut, ScanStatus::Truncated, 1},
      {"the list cut, no lockfile seen", source, cut, ScanStatus::Truncated, 0},
      {"the scan off", flagged, cut, ScanStatus::Disabled, 0, {}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScanOptions o = options();
    o.enabled = !c.off;
    const ScanResult r = scan(client, o, c.diff, c.withheld);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.advisories.size(), c.advisories);
    EXPECT_EQ(r.unchecked.withheld_lockfiles, c.withheld_lockfiles);
    EXPECT_EQ(r.unchecked.left_out_lockfiles, c.left_out_lockfiles);
    EXPECT_FALSE(r.unchecked.past_max_packages);
  }

  // Both reasons at once; a failed query stays failed.
  std::vector<std::pair<std::string, std::string>> many;
  for (int i = 0; i < 3; ++i) many.emplace_back(fmt::format("pkg{}", i), "1.0.0");
  ScanOptions two = options();
  two.max_packages = 2;
  ScanResult r = scan(client, two, cargo_diff(many), cut);
  EXPECT_EQ(r.status, ScanStatus::Truncated);
  EXPECT_TRUE(r.unchecked.past_max_packages);
  EXPECT_EQ(r.unchecked.list_cut, Withheld::ListCut::Ceiling);
  EXPECT_EQ(r.unchecked.listed, 3000u);
  osv.reply_batch({500, "{}"});
  EXPECT_EQ(scan(client, options(), flagged, cut).status, ScanStatus::Failed);
}

TEST_F(OsvScan, DetailLimitCountsDistinctIds) {
  osv.affect("crates.io", "a", "1.0.0", {"X", "Y"});
  osv.affect("crates.io", "b", "1.0.0", {"X", "Z"});
  for (const char* id : {"X", "Y", "Z"})
    osv.detail(id, fakes::osv_vuln({.id = id, .summary = "known", .name = "a"}));
  ScanOptions two = options();
  two.max_packages = 2;
  auto r = run(cargo_diff({{"a", "1.0.0"}, {"b", "1.0.0"}}), two);
  EXPECT_EQ(r.status, ScanStatus::Complete);
  EXPECT_EQ(osv.detail_targets(), (std::vector<std::string>{"/v1/vulns/X", "/v1/vulns/Y"}));
  ASSERT_EQ(r.advisories.size(), 4u);
  EXPECT_EQ(r.advisories[3].id, "Z");
  EXPECT_EQ(r.advisories[3].summary, "");
}

TEST_F(OsvScan, BatchFailuresFailTheScan) {
  struct Case {
    const char* name;
    fakes::OsvReply reply;
  };
  const Case cases[] = {
      {"server error", {500, R"({"code":13,"message":"internal"})"}},
      {"not found", {404, ""}},
      {"not JSON", {200, "<html>gateway</html>"}},
      {"cut off", {200, R"({"results":[{"vulns":[{"id":"A"})"}},
      {"wrong shape", {200, R"({"results":[{"vulns":"A"}]})"}},
      {"duplicate member", {200, R"({"results":[],"results":[]})"}},
      {"too slow", {200, R"({"results":[]})", 5s}},
  };
  ScanOptions quick = options();
  quick.request_timeout = 300ms;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    osv.reply_batch(c.reply);
    auto r = run(cargo_diff({{"a", "1.0.0"}}), quick);
    EXPECT_EQ(r.status, ScanStatus::Failed);
    EXPECT_TRUE(r.advisories.empty());
  }
  ScanOptions nowhere = options();
  nowhere.api_base = "http://127.0.0.1:1";
  EXPECT_EQ(run(cargo_diff({{"a", "1.0.0"}}), nowhere).status, ScanStatus::Failed);
  platform::log::Capture logs;
  nowhere.api_base = "api.osv.dev";
  EXPECT_EQ(run(cargo_diff({{"a", "1.0.0"}}), nowhere).status, ScanStatus::Failed);
  EXPECT_TRUE(logs.contains("OSV scan failed (OSV_API_BASE must start with http:// or https://)"));
}

// A hostile OSV server: each case ends as a failed scan whose warning names what
// failed, after reading no more than the size cap.
TEST_F(OsvScan, HostileServerFailsTheScanAndSaysWhy) {
  struct Case {
    const char* name;
    fakes::OsvReply reply;
    std::string wanted;  // part of the warning
    // A case that must end on its time limit has 1 s; the others end on what they
    // read, however slowly a loaded machine reads it.
    std::chrono::milliseconds limit = 1s;
  };
  fakes::OsvReply endless{200, ""};
  endless.endless = true;
  fakes::OsvReply trickle = endless;
  trickle.trickle_every = 250ms;
  const Case cases[] = {
      {"silent", {200, R"({"results":[]})", 1h}, "request timed out for url ("},
      {"one byte at a time", trickle, "request timed out for url ("},
      {"endless body", endless, "reply too large for url (", 60s},
      {"nested 70,000 deep",
       {200, R"({"results":)" + std::string(70'000, '[')},
       "JSON nested deeper than 64",
       60s},
  };
  ScanOptions hostile = options();
  hostile.max_reply_bytes = uint64_t{1} << 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hostile.request_timeout = c.limit;
    osv.reply_batch(c.reply);
    platform::log::Capture logs;
    auto r = run(cargo_diff({{"a", "1.0.0"}}), hostile);
    EXPECT_EQ(r.status, ScanStatus::Failed);
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_NE(logs.lines()[0].find(c.wanted), std::string::npos) << logs.lines()[0];
  }
  EXPECT_LT(osv.bytes_streamed(), uint64_t{64} << 20);

  // Advisories without end: only the first few are looked up, and listed.
  std::string vulns;
  for (int i = 0; i < 10'000; ++i) vulns += fmt::format(R"({}{{"id":"X-{}"}})", i ? "," : "", i);
  osv.reply_batch({200, R"({"results":[{"vulns":[)" + vulns + "]}]}"});
  hostile.max_packages = 3;
  auto r = run(cargo_diff({{"a", "1.0.0"}}), hostile);
  EXPECT_EQ(r.status, ScanStatus::Complete);
  EXPECT_EQ(r.advisories.size(), kListedAdvisories);
  EXPECT_EQ(r.omitted.unlisted, 10'000u - kListedAdvisories);
  EXPECT_EQ(osv.detail_targets().size(), 3u);
}

// Answers under the size cap shaped to cost the most per byte: a batch answer of a
// million short ids (15.9 MB) and details of 3.3 MB, each 110,000 events and a
// database_specific of 110,000 members. Each is read in one pass over its text: a
// reader that went back over what it had read took minutes and gigabytes here. Of
// the million advisories the first hundred are listed and the rest counted.
TEST_F(OsvScan, AnswersNearTheCapAreReadInOnePass) {
  constexpr int kIds = 1'000'000;
  std::string batch = R"({"results":[{"vulns":[)";
  for (int i = 0; i < kIds; ++i) batch += fmt::format(R"({}{{"id":"{}"}})", i ? "," : "", i);
  batch += "]}]}";
  std::string detail =
      R"({"summary":"big","affected":[{"package":{"ecosystem":"crates.io","name":"a"},)"
      R"("ranges":[{"events":[)";
  for (int i = 0; i < 110'000; ++i) detail += R"({"introduced":"0"},)";
  detail += R"({"fixed":"2.0.0"}]}],"database_specific":{)";
  for (int i = 0; i < 110'000; ++i) detail += fmt::format(R"("k{}":0,)", i);
  detail += R"("severity":"high"}}]})";
  ASSERT_LT(batch.size(), options().max_reply_bytes);
  ASSERT_GT(detail.size(), size_t{3'200'000});
  osv.reply_batch({200, std::move(batch)});
  for (const char* id : {"0", "1", "2"}) osv.detail(id, detail);
  ScanOptions three = options();
  three.max_packages = 3;
  // This is about the reading, also on a slow machine: a 15 MB answer under wine on
  // a loaded one can take longer than the default 30 s a request is given.
  three.time_limit = test::kHangBound;
  three.request_timeout = test::kHangBound;

  ScanResult r;
  const auto start = std::chrono::steady_clock::now();
  const auto growth = test::peak_growth([&] { r = run(cargo_diff({{"a", "1.0.0"}}), three); });
  EXPECT_LT(std::chrono::steady_clock::now() - start, test::kHangBound);
  EXPECT_EQ(r.status, ScanStatus::Complete);
  ASSERT_EQ(r.advisories.size(), kListedAdvisories);
  // The details of all but three were never asked for, and are said so.
  EXPECT_EQ(r.omitted,
            (Omitted{.unlisted = kIds - kListedAdvisories, .details_unasked = kIds - 3}));
  EXPECT_EQ(osv.detail_targets().size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r.advisories[i].summary, "big");
    EXPECT_EQ(r.advisories[i].severity, "HIGH");
    EXPECT_EQ(r.advisories[i].fixed, "2.0.0");
  }
  // The unrated ones follow in the order OSV named them.
  EXPECT_EQ(r.advisories.back().id, std::to_string(kListedAdvisories - 1));
  if (!growth) GTEST_SKIP() << "this kernel keeps no resettable peak of resident memory";
  // The reply read as a document took 1.8 GB, and a record for each of the million
  // advisories about 400 MiB more.
  EXPECT_LT(*growth, uint64_t{600} << 20) << "peak grew by " << (*growth >> 20) << " MiB";
}

// A hundred details just under the size cap (CVE_MAX_PACKAGES at its default): of
// each only what the section shows is kept, so the scan holds about one detail at
// a time, not all of them (2.7 GB here).
TEST_F(OsvScan, LargeDetailsAreKeptOnlyAsFarAsTheyAreShown) {
  std::vector<std::string> hundred;
  for (int i = 0; i < 100; ++i) hundred.push_back(fmt::format("BIG-{}", i));
  osv.affect("crates.io", "a", "1.0.0", hundred);
  std::string detail = R"({"summary":")" + std::string(5'000'000, 's') + R"(","details":")" +
                       std::string(5'000'000, 'd') +
                       R"(","affected":[{"package":{"ecosystem":"crates.io","name":"a"},)"
                       R"("ranges":[{"events":[)";
  for (int i = 0; i < 300'000; ++i) detail += R"({"introduced":"0"},)";
  detail += R"({"fixed":"2.0.0"}]}]}],"database_specific":{"severity":"critical"}})";
  ASSERT_GT(detail.size(), size_t{15'600'000});
  ASSERT_LT(detail.size(), options().max_reply_bytes);
  osv.reply_other_details({200, std::move(detail)});
  ScanOptions patient = options();
  // This is about memory, also on a slow machine: a 15 MB answer under wine on a
  // loaded one took longer than the default 30 s a request is given.
  patient.time_limit = test::kHangBound;
  patient.request_timeout = test::kHangBound;

  ScanResult r;
  const auto growth = test::peak_growth([&] { r = run(cargo_diff({{"a", "1.0.0"}}), patient); });
  EXPECT_EQ(r.status, ScanStatus::Complete);
  EXPECT_EQ(osv.detail_targets().size(), 100u);
  ASSERT_EQ(r.advisories.size(), 100u);
  EXPECT_EQ(r.omitted, Omitted{});
  for (const auto& a : r.advisories) {
    EXPECT_TRUE(a.summary == std::string(300, 's') + "\xE2\x80\xA6")
        << a.summary.size() << " bytes";
    EXPECT_EQ(a.severity, "CRITICAL");
    EXPECT_EQ(a.fixed, "2.0.0");
  }
  if (!growth) GTEST_SKIP() << "this kernel keeps no resettable peak of resident memory";
  EXPECT_LT(*growth, uint64_t{600} << 20) << "peak grew by " << (*growth >> 20) << " MiB";
}

// `count` empty objects as the elements of a JSON list's text, each followed by a
// comma: a reply of many tiny values, which a parsed document makes a node each.
std::string empty_objects(size_t count) {
  std::string out;
  out.reserve(count * 3);
  for (size_t i = 0; i < count; ++i) out += "{},";
  return out;
}

// Answers just under the size cap made of empty objects where a record has a list:
// each is read as strictly, but only what can give something is kept. As parsed
// documents the detail of empty `affected` entries took 1.2 GB.
TEST_F(OsvScan, AnswersOfTinyValuesKeepOnlyWhatCanGiveSomething) {
  const size_t cap = options().max_reply_bytes;
  const std::string fix =
      R"({"package":{"ecosystem":"crates.io","name":"a"},"ranges":[{"events":[{"fixed":"2.0.0"}]}]})";
  const auto filled = [&](std::string head, std::string_view tail) {
    head += empty_objects((cap - 1024 - head.size() - tail.size()) / 3);
    return head + std::string(tail);
  };
  struct Case {
    const char* name;
    std::string detail;
  };
  const Case cases[] = {
      {"empty affected entries", filled(R"({"summary":"tiny","affected":[)",
                                        fix + R"(],"database_specific":{"severity":"high"}})")},
      {"empty ranges",
       filled(R"({"summary":"tiny","affected":[{"package":{"ecosystem":"crates.io","name":"a"},)"
              R"("ranges":[)",
              R"({"events":[{"fixed":"2.0.0"}]}]}],"database_specific":{"severity":"high"}})")},
      {"empty severities", filled(R"({"summary":"tiny","affected":[)" + fix + ",",
                                  R"({"database_specific":{"severity":"high"}}]})")},
  };
  osv.affect("crates.io", "a", "1.0.0", {"TINY-1"});
  ScanOptions patient = options();
  patient.time_limit = test::kHangBound;  // this is about memory, also on a slow machine
  patient.request_timeout = test::kHangBound;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.detail.size(), cap - 2048);
    ASSERT_LT(c.detail.size(), cap);
    osv.detail("TINY-1", c.detail);
    ScanResult r;
    const auto start = std::chrono::steady_clock::now();
    const auto growth = test::peak_growth([&] { r = run(cargo_diff({{"a", "1.0.0"}}), patient); });
    EXPECT_LT(std::chrono::steady_clock::now() - start, test::kHangBound);
    EXPECT_EQ(r.status, ScanStatus::Complete);
    ASSERT_EQ(r.advisories.size(), 1u);
    EXPECT_EQ(r.advisories[0].summary, "tiny");
    EXPECT_EQ(r.advisories[0].severity, "HIGH");
    EXPECT_EQ(r.advisories[0].fixed, "2.0.0");
    if (!growth) GTEST_SKIP() << "this kernel keeps no resettable peak of resident memory";
    EXPECT_LT(*growth, uint64_t{600} << 20) << "peak grew by " << (*growth >> 20) << " MiB";
  }

  // A batch answer of millions of empty results answers no query it was asked: the
  // scan fails on their count without holding them.
  const std::string batch = R"({"results":[)" + empty_objects((cap - 64) / 3) + "{}]}";
  const uint64_t results = (cap - 64) / 3 + 1;
  osv.reply_batch({200, batch});
  platform::log::Capture logs;
  ScanResult r;
  const auto growth = test::peak_growth([&] { r = run(cargo_diff({{"a", "1.0.0"}}), patient); });
  EXPECT_EQ(r.status, ScanStatus::Failed);
  EXPECT_TRUE(logs.contains(fmt::format("OSV querybatch: {} results for 1 queries", results)))
      << logs.lines().at(0);
  if (!growth) GTEST_SKIP() << "this kernel keeps no resettable peak of resident memory";
  // The answer's text is held a few times on its way (the fake's copy, the client's
  // buffer); a result kept for each of its elements took some 250 MiB more.
  EXPECT_LT(*growth, uint64_t{160} << 20) << "peak grew by " << (*growth >> 20) << " MiB";
}

// OSV answers one result per query, in query order; an answer with another count
// did not check what was asked, whatever else it says.
TEST_F(OsvScan, AnswerWithoutOneResultPerQueryFailsTheScan) {
  const char* answers[] = {
      "{}",
      R"({"results":[]})",
      R"({"results":null})",
      R"({"results":[{"vulns":[{"id":"A"}]}]})",
      R"({"results":[{},{},{"vulns":[{"id":"EXTRA"}]}]})",
  };
  for (const char* answer : answers) {
    SCOPED_TRACE(answer);
    osv.reply_batch({200, answer});
    platform::log::Capture logs;
    auto r = run(cargo_diff({{"a", "1.0.0"}, {"b", "1.0.0"}}));
    EXPECT_EQ(r.status, ScanStatus::Failed);
    EXPECT_TRUE(r.advisories.empty());
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_NE(logs.lines()[0].find("OSV scan failed (OSV querybatch: "), std::string::npos)
        << logs.lines()[0];
  }
  osv.reply_batch({200, R"({"results":[{"vulns":[{"id":"A"}]},{}]})"});
  auto r = run(cargo_diff({{"a", "1.0.0"}, {"b", "1.0.0"}}));
  EXPECT_EQ(r.status, ScanStatus::Complete);
  EXPECT_EQ(ids(r), (std::vector<std::string>{"a:A"}));
}

TEST_F(OsvScan, DetailFailuresKeepTheAdvisory) {
  osv.affect("crates.io", "a", "1.0.0", {"E500", "EJSON", "ESHAPE"});
  osv.reply_detail("E500", {500, "{}"});
  osv.reply_detail("EJSON", {200, "{"});
  osv.reply_detail("ESHAPE", {200, R"({"affected":{}})"});
  auto r = run(cargo_diff({{"a", "1.0.0"}}));
  EXPECT_EQ(r.status, ScanStatus::Complete);
  ASSERT_EQ(r.advisories.size(), 3u);
  for (const auto& a : r.advisories) {
    EXPECT_EQ(a.summary, "");
    EXPECT_EQ(a.severity, std::nullopt);
    EXPECT_EQ(a.fixed, std::nullopt);
  }
}

TEST_F(OsvScan, DetailTimeoutStopsTheDetailFetches) {
  osv.affect("crates.io", "a", "1.0.0", {"SLOW", "NEXT"});
  // SLOW's answer would end when the server stops, long after the request's limit.
  osv.reply_detail("SLOW",
                   {200, fakes::osv_vuln({.id = "SLOW", .summary = "s", .name = "a"}), 60s});
  osv.detail("NEXT", fakes::osv_vuln({.id = "NEXT", .summary = "n", .name = "a"}));
  ScanOptions quick = options();
  // Well within the batch's time on a loaded machine, well short of SLOW's.
  quick.request_timeout = 5s;
  auto r = run(cargo_diff({{"a", "1.0.0"}}), quick);
  // The batch answered, so every package was checked; only the details are missing.
  EXPECT_EQ(r.status, ScanStatus::Complete);
  EXPECT_EQ(osv.detail_targets(), (std::vector<std::string>{"/v1/vulns/SLOW"}));
  EXPECT_EQ(ids(r), (std::vector<std::string>{"a:SLOW", "a:NEXT"}));
  EXPECT_EQ(r.omitted, (Omitted{.details_late = 2}));
}

// Ten details that each come just within their own request limit: the scan's one
// limit ends the fetches, where one request limit per detail held the review for
// minutes. The details not in by then are counted.
TEST_F(OsvScan, SlowDetailsShareTheScansTimeLimit) {
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(fmt::format("SLOW-{}", i));
  osv.affect("crates.io", "a", "1.0.0", ten);
  osv.reply_other_details(
      {200, fakes::osv_vuln({.id = "SLOW", .summary = "late", .name = "a"}), 5s});
  // The first detail's 5 s fit the scan's limit with room for a loaded machine; the
  // second's would end 2 s past it.
  ScanOptions slow = options();
  slow.request_timeout = 10s;
  slow.time_limit = 8s;
  auto r = run(cargo_diff({{"a", "1.0.0"}}), slow);
  EXPECT_EQ(r.status, ScanStatus::Complete);
  ASSERT_EQ(r.advisories.size(), 10u);
  EXPECT_EQ(r.advisories[0].summary, "late");
  EXPECT_EQ(r.advisories[1].summary, "");
  // The first arrived after 5 s; the second was given up when the time ran out, and
  // no other was asked for (one request limit per detail asked for all ten, in 50 s).
  EXPECT_EQ(osv.detail_targets().size(), 2u);
  EXPECT_EQ(r.omitted, (Omitted{.details_late = 9}));
}

// Every advisory listed without its details is said in the one note, with why:
// a detail that did not come in time, one OSV did not have (404), refused (500),
// sent over the size cap or unreadable, and those of ids past CVE_MAX_PACKAGES,
// never asked for. An id reported for two packages is two advisories.
TEST_F(OsvScan, DetailsNeverReadAreSaid) {
  osv.affect("crates.io", "a", "1.0.0",
             {"FOUND", "GONE", "E500", "HUGE", "BROKEN", "LATE", "PAST-1", "PAST-2"});
  osv.affect("crates.io", "b", "1.0.0", {"GONE"});
  osv.detail("FOUND", fakes::osv_vuln({.id = "FOUND", .summary = "found", .name = "a"}));
  osv.reply_detail("E500", {500, "{}"});
  osv.reply_detail("HUGE", {200, std::string(size_t{2} << 20, ' ')});
  osv.reply_detail("BROKEN", {200, "{"});
  // LATE's answer would end when the server stops; the others have the request's
  // limit, room enough on a loaded machine.
  osv.reply_detail("LATE", {200, fakes::osv_vuln({.id = "LATE", .name = "a"}), 60s});
  ScanOptions six = options();
  six.max_packages = 6;
  six.request_timeout = 5s;
  six.max_reply_bytes = uint64_t{1} << 20;
  auto r = run(cargo_diff({{"a", "1.0.0"}, {"b", "1.0.0"}}), six);
  EXPECT_EQ(r.status, ScanStatus::Complete);
  ASSERT_EQ(r.advisories.size(), 9u);
  EXPECT_EQ(r.advisories[0].summary, "found");
  const std::string section = render_advisories(r.advisories, r.omitted);
  const std::string note =
      "\n\nThe details of 8 advisories were not read (1 not answered in time; 5 not found, "
      "refused or unreadable; 2 beyond CVE_MAX_PACKAGES): their summary, severity and fixed "
      "version are unknown.";
  EXPECT_TRUE(section.ends_with(note)) << section;
}

// A batch answer that redirects to itself, each hop just within the request's
// limit: the limit covers every hop, so the scan fails at it and says so within
// three hops of 700 ms, where eleven hops took 7.7 s and ended on the redirect count.
TEST_F(OsvScan, BatchRedirectLoopEndsAtTheRequestsLimit) {
  fakes::OsvReply loop{307, "", 700ms};
  loop.location = "/v1/querybatch";
  osv.reply_batch(loop);
  ScanOptions quick = options();
  quick.request_timeout = 1500ms;
  platform::log::Capture logs;
  auto r = run(cargo_diff({{"a", "1.0.0"}}), quick);
  EXPECT_LE(osv.request_count(), 3u);
  EXPECT_EQ(r.status, ScanStatus::Failed);
  EXPECT_TRUE(r.advisories.empty());
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_NE(logs.lines()[0].find("OSV scan failed (request timed out for url (" + osv.base_url() +
                                 "/v1/querybatch): "),
            std::string::npos)
      << logs.lines()[0];
}

// Details that redirect to one another: the scan's deadline is checked at every
// hop, so the fetches end at the scan's limit within three hops of 500 ms, where
// each hop got it whole again.
TEST_F(OsvScan, DetailRedirectLoopsEndAtTheScansLimit) {
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(fmt::format("LOOP-{}", i));
  osv.affect("crates.io", "a", "1.0.0", ten);
  fakes::OsvReply loop{302, "", 500ms};
  loop.location = "/v1/vulns/LOOP";
  osv.reply_other_details(loop);
  ScanOptions patient = options();
  patient.request_timeout = 30s;
  patient.time_limit = 1500ms;
  auto r = run(cargo_diff({{"a", "1.0.0"}}), patient);
  // The first detail alone took eleven hops of 500 ms.
  EXPECT_LE(osv.detail_targets().size(), 3u);
  EXPECT_EQ(r.status, ScanStatus::Complete);
  EXPECT_EQ(r.advisories.size(), 10u);
  EXPECT_EQ(r.omitted, (Omitted{.details_late = 10}));
}

TEST_F(OsvScan, IdsAreEncodedInTheDetailPath) {
  osv.reply_batch({200, R"({"results":[{"vulns":[{"id":"RHSA-2021:1234"},{"id":"../../x?y"}]}]})"});
  osv.detail("RHSA-2021:1234", fakes::osv_vuln({.id = "RHSA-2021:1234", .summary = "found"}));
  auto r = run(cargo_diff({{"a", "1.0.0"}}));
  EXPECT_EQ(osv.detail_targets(),
            (std::vector<std::string>{"/v1/vulns/RHSA-2021%3A1234", "/v1/vulns/..%2F..%2Fx%3Fy"}));
  ASSERT_EQ(r.advisories.size(), 2u);
  EXPECT_EQ(r.advisories[0].summary, "found");
  EXPECT_EQ(r.advisories[1].id, "../../x?y");
  EXPECT_EQ(r.advisories[1].url, "https://osv.dev/vulnerability/..%2F..%2Fx%3Fy");
}

}  // namespace
}  // namespace zentrivo::deps
