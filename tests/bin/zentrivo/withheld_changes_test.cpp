// A change the host gives only in part: every shape in which a code host withholds
// part of a pull request's diff (an entry without its patch, a GitLab entry too
// large or collapsed, files past the host's file ceiling, files past the diff's text
// cap; a lockfile among them or not), run through the whole pull-request review on
// the host fakes and the OSV fake, against what each reader of the result sees: the
// scan's status, the `--fail-on advisories` gate, the posted summary's notice and
// the terminal's warning. A change the host gives whole keeps today's outcome. A
// shape of withholding found later gets its row here.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bin/zentrivo/gate.hpp"
#include "bin/zentrivo/schema_gate.hpp"
#include "config/config.hpp"
#include "core/error.hpp"
#include "fakes/osv_server.hpp"
#include "platform/log.hpp"
#include "review/fake_backend.hpp"
#include "review/nothing_to_review.hpp"
#include "review/pr.hpp"
#include "review/three_hosts.hpp"

namespace zentrivo::cli {
namespace {

using Json = nlohmann::ordered_json;

// A requirements file that adds jinja2 2.4.1, which OSV flags, and one that adds a
// clean version of flask.
const std::string kFlaggedPins = "@@ -1 +1,2 @@\n flask==2.0.0\n+jinja2==2.4.1\n";
const std::string kCleanPins = "@@ -1 +1 @@\n-flask==2.0.0\n+flask==2.0.1\n";
const std::string kCode = "@@ -1 +1 @@\n-x = 1\n+x = 2\n";
constexpr const char* kAdvisory = "PYSEC-2019-217";

// The fixed words the notice and the warning open with.
constexpr const char* kNoticeHead = "This review saw only part of the change.";

// The three hosts' fakes with the dependency scan on, against the OSV fake.
struct Hosts : review::testing::ThreeHosts {
  fakes::FakeOsvServer osv;
  Hosts() {
    config.cve_scan = true;
    config.osv_api_base = osv.base_url();
    osv.affect("PyPI", "jinja2", "2.4.1", {kAdvisory});
    osv.detail(kAdvisory, fakes::osv_vuln({.id = kAdvisory,
                                           .summary = "Sandbox escape in jinja2",
                                           .severity = "HIGH",
                                           .ecosystem = "PyPI",
                                           .name = "jinja2",
                                           .fixed = "2.10.1"}));
    gh.put_pull("o/r", 5, "Change", "main", "head5", "bob");
    gl.put_mr("g/p", 5,
              {{"iid", 5},
               {"title", "Change"},
               {"target_branch", "main"},
               {"sha", "head5"},
               {"diff_refs", {{"base_sha", "b0"}, {"start_sha", "s0"}, {"head_sha", "head5"}}}});
  }
};

// A Files API entry; no patch when `patch` is absent.
Json github_file(const std::string& path, std::optional<std::string> patch,
                 const std::string& status = "modified") {
  Json f{{"filename", path}, {"status", status}, {"additions", 1}, {"deletions", 1}};
  if (patch) f["patch"] = *patch;
  return f;
}
// A diffs entry; `withheld` is "too_large" or "collapsed" (its diff then empty), or
// empty for an entry GitLab sent whole.
Json gitlab_entry(const std::string& path, const std::string& diff,
                  const std::string& withheld = "") {
  return {{"old_path", path},
          {"new_path", path},
          {"diff", withheld.empty() ? diff : ""},
          {"too_large", withheld == "too_large"},
          {"collapsed", withheld == "collapsed"}};
}
// `n` small source files named pad/{i}.txt, or dist/{i}.js (which the default
// filters drop) when `excluded`.
template <class Entry>
std::vector<Json> padding(int n, Entry entry, bool excluded = false) {
  std::vector<Json> files;
  for (int i = 0; i < n; ++i)
    files.push_back(
        entry((excluded ? "dist/" : "pad/") + std::to_string(i) + (excluded ? ".js" : ".txt")));
  return files;
}
Json github_pad(const std::string& path) {
  return github_file(path, kCode);
}
Json gitlab_pad(const std::string& path) {
  return gitlab_entry(path, kCode);
}
std::vector<Json> with(std::vector<Json> files, std::vector<Json> more, bool at_end = true) {
  files.insert(at_end ? files.end() : files.begin(), more.begin(), more.end());
  return files;
}

enum class Gate { Passes, Unverified, Tripped };

struct Row {
  const char* name;
  const char* provider;  // "github" or "gitlab"
  std::function<void(Hosts&)> put;
  const char* status;  // the scan's
  Gate gate;
  std::string gate_words;             // in the gate's message
  std::vector<std::string> notice;    // in the one notice; empty: no notice
  std::vector<std::string> terminal;  // in the WARN line; empty: none
  uint64_t max_diff_chars = 0;        // when set, the diff's text cap is four times it
};

std::string status_name(const std::optional<deps::ScanStatus>& s) {
  return s ? std::string(deps::scan_status_name(*s)) : "none";
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Runs one row and checks every reader of its result.
void check(const Row& row) {
  Hosts hosts;
  row.put(hosts);
  if (row.max_diff_chars) {
    hosts.config.max_diff_chars = row.max_diff_chars;
    hosts.config.host_limits.text_bytes = 0;
  }
  const bool github = std::string(row.provider) == "github";
  const std::string repo = github ? "o/r" : "g/p";
  review::testing::ScriptedBackend backend;
  backend.answer(review::testing::model_review({}));

  platform::log::Capture logs;
  review::RunReviewOutput out;
  try {
    out = review::review_pull_request(hosts.config, backend, row.provider, repo, 5,
                                      /*dry_run=*/false, /*post_placeholder=*/false);
  } catch (const review::NothingToReview& e) {
    ADD_FAILURE() << "the review ended with nothing to review: " << e.message();
    return;
  }

  // The scan.
  EXPECT_EQ(status_name(out.advisory_scan), row.status);

  // The gate.
  Gate gate = Gate::Passes;
  std::string message;
  try {
    check_fail_on(out, {FailOn::Advisories});
  } catch (const GateTripped& e) {
    gate = Gate::Tripped, message = e.message();
  } catch (const Error& e) {
    gate = Gate::Unverified, message = e.message();
  }
  EXPECT_EQ(gate, row.gate) << message;
  if (gate == Gate::Unverified) {
    EXPECT_TRUE(message.starts_with("--fail-on advisories could not verify this PR: ")) << message;
  }
  EXPECT_NE(message.find(row.gate_words), std::string::npos) << message;

  // The posted summary: what the output carries is what the host got.
  std::string posted;
  if (github) {
    auto comments = hosts.gh.issue_comments(repo, 5);
    ASSERT_EQ(comments.size(), 1u);
    posted = comments[0].body.value_or("");
  } else {
    for (const auto& n : hosts.gl.notes(repo, 5))
      if (n.position.is_null()) posted = n.body;
  }
  EXPECT_NE(posted.find(out.summary_markdown), std::string::npos) << posted;
  EXPECT_EQ(count_of(posted, kNoticeHead), row.notice.empty() ? 0u : 1u) << posted;
  for (const auto& words : row.notice)
    EXPECT_NE(out.summary_markdown.find(words), std::string::npos) << words << "\n---\n"
                                                                   << out.summary_markdown;

  // The terminal.
  std::vector<std::string> warned;
  for (const auto& line : logs.lines())
    if (line.find("saw only part of the change") != std::string::npos) warned.push_back(line);
  if (row.terminal.empty()) {
    EXPECT_TRUE(warned.empty()) << warned.front();
  } else {
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_TRUE(warned[0].starts_with("WARN ")) << warned[0];
    for (const auto& words : row.terminal)
      EXPECT_NE(warned[0].find(words), std::string::npos) << words << "\n" << warned[0];
  }
}

TEST(WithheldChanges, AreNeverGatedOrSummarizedAsWhole) {
  const std::string withheld_lockfile =
      "the host withheld the changes of 1 file, including the lockfile requirements.txt";
  const Row rows[] = {
      // ---- no patch (GitHub's Files API) ----
      {"GitHub, a lockfile without its patch",
       "github",
       [](Hosts& h) {
         h.gh.put_files(
             "o/r", 5,
             {github_file("src/app.py", kCode), github_file("requirements.txt", std::nullopt)});
       },
       "truncated",
       Gate::Unverified,
       withheld_lockfile,
       {"It did not see the changes of 1 file (withheld by the host, over its per-file limits): "
        "`requirements.txt`."},
       {"o/r#5: this review saw only part of the change. It did not see the changes of 1 file "
        "(withheld by the host, over its per-file limits): requirements.txt."}},
      {"GitHub, a source file without its patch",
       "github",
       [](Hosts& h) {
         h.gh.put_files("o/r", 5,
                        {github_file("requirements.txt", kCleanPins),
                         github_file("src/big.py", std::nullopt)});
       },
       "complete",
       Gate::Passes,
       "",
       {"It did not see the changes of 1 file (withheld by the host, over its per-file limits): "
        "`src/big.py`."},
       {"src/big.py"}},
      {"GitHub, a removed lockfile without its patch",
       "github",
       [](Hosts& h) {
         h.gh.put_files("o/r", 5,
                        {github_file("src/app.py", kCode),
                         github_file("requirements.txt", std::nullopt, "removed")});
       },
       "no_lockfiles",
       Gate::Passes,
       "",
       {"`requirements.txt`"},
       {"requirements.txt"}},
      // ---- too_large and collapsed (GitLab's diffs) ----
      {"GitLab, a lockfile too large",
       "gitlab",
       [](Hosts& h) {
         h.gl.put_diffs("g/p", 5,
                        {gitlab_entry("src/app.py", kCode),
                         gitlab_entry("requirements.txt", kFlaggedPins, "too_large")});
       },
       "truncated",
       Gate::Unverified,
       withheld_lockfile,
       {"It did not see the changes of 1 file (withheld by the host, over its per-file limits): "
        "`requirements.txt`."},
       {"g/p#5: this review saw only part of the change.", "requirements.txt"}},
      {"GitLab, a collapsed lockfile",
       "gitlab",
       [](Hosts& h) {
         h.gl.put_diffs(
             "g/p", 5,
             {gitlab_entry("src/app.py", kCode), gitlab_entry("lib/poetry.lock", "", "collapsed")});
       },
       "truncated",
       Gate::Unverified,
       "the host withheld the changes of 1 file, including the lockfile lib/poetry.lock",
       {"`lib/poetry.lock`"},
       {"lib/poetry.lock"}},
      {"GitLab, a collapsed source file beside a lockfile it gave",
       "gitlab",
       [](Hosts& h) {
         h.gl.put_diffs("g/p", 5,
                        {gitlab_entry("requirements.txt", kFlaggedPins),
                         gitlab_entry("src/big.py", kCode, "collapsed")});
       },
       "complete",
       Gate::Tripped,
       kAdvisory,
       {"`src/big.py`"},
       {"src/big.py"}},
      // ---- past the host's file ceiling ----
      {"GitHub, the lockfile past the ceiling",
       "github",
       [](Hosts& h) {
         h.gh.put_files(
             "o/r", 5,
             with(padding(3000, github_pad), {github_file("requirements.txt", kFlaggedPins)}));
       },
       "truncated",
       Gate::Unverified,
       "the host listed only the first 3000 changed files",
       {"The host listed only the first 3000 changed files; any after them went unseen."},
       {"o/r#5: this review saw only part of the change. The host listed only the first 3000 "
        "changed files; any after them went unseen."}},
      {"GitLab, nothing reviewable seen and a lockfile too large",
       "gitlab",
       [](Hosts& h) {
         h.gl.put_diffs("g/p", 5,
                        {gitlab_entry("dist/app.js", kCode),
                         gitlab_entry("package-lock.json", "", "too_large")});
       },
       "truncated",
       Gate::Unverified,
       "the host withheld the changes of 1 file, including the lockfile package-lock.json",
       {"`package-lock.json`"},
       {"package-lock.json"}},
      {"GitHub, the lockfile within the ceiling is still checked",
       "github",
       [](Hosts& h) {
         h.gh.put_files("o/r", 5,
                        with(padding(3000, github_pad),
                             {github_file("requirements.txt", kFlaggedPins)}, false));
       },
       "truncated",
       Gate::Tripped,
       kAdvisory,
       {"The host listed only the first 3000 changed files"},
       {"The host listed only the first 3000 changed files"}},
      {"GitLab, the lockfile past the diffs listing's page cap",
       "gitlab",
       [](Hosts& h) {
         h.gl.put_diffs(
             "g/p", 5,
             with(padding(3000, gitlab_pad), {gitlab_entry("requirements.txt", kFlaggedPins)}));
       },
       "truncated",
       Gate::Unverified,
       "the host listed only the first 3000 changed files",
       {"The host listed only the first 3000 changed files"},
       {"g/p#5: this review saw only part of the change. The host listed only the first 3000"}},
      // ---- past the text cap (5000 characters: 20000 bytes), on a second page ----
      {"GitHub, a lockfile past the text cap",
       "github",
       [](Hosts& h) {
         std::string pins = "@@ -1 +1,802 @@\n flask==2.0.0\n+jinja2==2.4.1\n";
         for (int i = 0; i < 800; ++i) pins += "+pkg" + std::to_string(i) + "==1.0.0\n";
         h.gh.put_files("o/r", 5,
                        with(padding(100, github_pad), {github_file("requirements.txt", pins),
                                                        github_file("src/app.py", kCode)}));
       },
       "truncated",
       Gate::Unverified,
       "1 file was left out of the diff for size, including the lockfile requirements.txt",
       {"It did not see the changes of 1 file (left out for size, past the diff's text cap): "
        "`requirements.txt`."},
       {"requirements.txt"},
       5000},
      {"GitLab, a source file past the text cap",
       "gitlab",
       [](Hosts& h) {
         std::string code = "@@ -1 +1,801 @@\n x = 1\n";
         for (int i = 0; i < 800; ++i) code += "+y" + std::to_string(i) + " = compute()\n";
         h.gl.put_diffs(
             "g/p", 5,
             with(padding(100, gitlab_pad), {gitlab_entry("src/gen.py", code),
                                             gitlab_entry("requirements.txt", kCleanPins)}));
       },
       "complete",
       Gate::Passes,
       "",
       {"`src/gen.py`"},
       {"src/gen.py"},
       5000},
      // ---- given whole: as today ----
      {"GitHub, the whole diff",
       "github",
       [](Hosts& h) {
         h.gh.put_diff("o/r", 5,
                       "diff --git a/requirements.txt b/requirements.txt\n--- a/requirements.txt\n"
                       "+++ b/requirements.txt\n" +
                           kFlaggedPins);
       },
       "complete",
       Gate::Tripped,
       kAdvisory,
       {},
       {}},
      {"GitHub, every file with its patch",
       "github",
       [](Hosts& h) {
         h.gh.put_files("o/r", 5,
                        with(padding(150, github_pad), {github_file("requirements.txt", kCleanPins),
                                                        github_file("logo.png", std::nullopt)}));
       },
       "complete",
       Gate::Passes,
       "",
       {},
       {}},
      {"GitLab, every entry with its diff",
       "gitlab",
       [](Hosts& h) {
         h.gl.put_diffs(
             "g/p", 5,
             {gitlab_entry("src/app.py", kCode), gitlab_entry("requirements.txt", kCleanPins)});
       },
       "complete",
       Gate::Passes,
       "",
       {},
       {}},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    check(row);
  }
}

}  // namespace
}  // namespace zentrivo::cli
