// Values a code host sends and the program puts into a request path (an author's
// login, a discussion id, a branch or commit as the ref of a file read) against the
// fakes, with hostile values: each stays one percent-encoded segment of the path it
// was put into, or, where no encoding keeps it one ("", ".", ".."), nothing is sent
// with it and a warning or an error says why. Every request must reach a route of
// the fake: a path the program did not mean to build reaches none.
#include <gtest/gtest.h>

#include "fakes/bitbucket_server.hpp"
#include "fakes/github_server.hpp"
#include "fakes/gitlab_server.hpp"
#include "platform/log.hpp"
#include "providers/common.hpp"
#include "providers/host_setup.hpp"
#include "providers/mod.hpp"

namespace zentrivo::providers {
namespace {

using Json = nlohmann::ordered_json;
using testing::guarded_error;
using testing::host_config;

// A hostile value and the segment it must become; empty when it must be refused.
struct Case {
  std::string value;
  std::string segment;
};

const Case kSegments[] = {
    {"../../../../user", "..%2F..%2F..%2F..%2Fuser"},
    {"x?y=1#", "x%3Fy%3D1%23"},
    {"a/b", "a%2Fb"},
    {"%2e%2e", "%252e%252e"},
    {"dependabot[bot]", "dependabot%5Bbot%5D"},
    {"...", "..."},
    {"..", ""},
    {".", ""},
    {"", ""},
};

template <class Server>
void expect_every_request_routed(const Server& host) {
  for (const auto& r : host.requests()) EXPECT_NE(r.route, "") << r.method << " " << r.target;
}

// The pull request's author is looked up by login; the login is GitHub's.
TEST(HostValuesInPaths, GitHubAuthorLoginInThePermissionLookup) {
  const std::string head(40, 'a');
  for (const auto& c : kSegments) {
    SCOPED_TRACE(c.value);
    fakes::GitHubServer gh;
    gh.put_pull("octo/repo", 7, "t", "main", head, c.value);
    gh.put_permission("octo/repo", c.value, "write");
    HostSettings settings = host_settings(host_config());
    settings.github_api_base = gh.base_url();
    settings.ci_status = false;
    platform::log::Capture logs;
    http::Client client;  // closed before the server stops
    const PrMeta m = open(ProviderKind::GitHub, client, settings, "octo/repo", 7)->meta();
    expect_every_request_routed(gh);
    const auto asked = gh.requests_to("permission");
    if (c.segment.empty()) {
      EXPECT_EQ(m.author_permission, "unknown");
      EXPECT_TRUE(asked.empty());
      EXPECT_EQ(logs.lines(),
                std::vector<std::string>{"WARN could not fetch " + c.value +
                                         "'s permission on octo/repo: the author login \"" +
                                         c.value + "\" cannot be a segment of a request path"});
    } else {
      EXPECT_EQ(m.author_permission, "write");
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked[0].raw_path, "/repos/octo/repo/collaborators/" + c.segment + "/permission");
    }
  }
}

// An earlier inline note is deleted through its discussion; the id is GitLab's.
TEST(HostValuesInPaths, GitLabDiscussionIdInTheDeleteOfAnOldNote) {
  const std::string mr = "/api/v4/projects/g%2Fp/merge_requests/7";
  for (const auto& c : kSegments) {
    SCOPED_TRACE(c.value);
    fakes::GitLabServer gl;
    gl.add_user(testing::kGlToken, 11, "bot");
    gl.put_mr("g/p", 7, Json{{"iid", 7}, {"diff_refs", {{"head_sha", "c1"}}}});
    HostSettings settings = host_settings(host_config());
    settings.gitlab_api_base = gl.api_base();
    const Json note = {{"id", 501},
                       {"body", signed_text("old", settings.comment_marker)},
                       {"author", {{"id", 11}}},
                       {"position", {{"new_path", "a.cc"}, {"new_line", 1}}}};
    gl.fail("discussions",
            fakes::Fault::with_status(
                200, Json::array({Json{{"id", c.value}, {"notes", {note}}}}).dump()));
    platform::log::Capture logs;
    http::Client client;
    open(ProviderKind::GitLab, client, settings, "g/p", 7)
        ->post_review({"Sum", {{"a.cc", 2, std::nullopt, "new"}}, {"a.cc"}}, std::nullopt);
    expect_every_request_routed(gl);
    const auto deletes = gl.requests_to("discussion_note_delete");
    if (c.segment.empty()) {
      EXPECT_TRUE(deletes.empty());
      EXPECT_TRUE(logs.contains("WARN g/p!7: the discussion id \"" + c.value +
                                "\" cannot be a segment of a request path; its note 501 stays"))
          << ::testing::PrintToString(logs.lines());
    } else {
      ASSERT_EQ(deletes.size(), 1u);
      EXPECT_EQ(deletes[0].raw_path, mr + "/discussions/" + c.segment + "/notes/501");
    }
  }
}

// A file is read at a ref: the pull request's base branch (for `.vexil.toml`) or its
// source commit, both Bitbucket's. The ref is one segment of the source path, which
// Bitbucket takes as it stands: an encoded "/" names no ref it has.
TEST(HostValuesInPaths, BitbucketRefInTheFileContentsPath) {
  for (const auto& c : kSegments) {
    SCOPED_TRACE(c.value);
    fakes::BitbucketServer bb;
    bb.put_file("ws/repo", c.value, "src/app.py", "print(1)\n");
    HostSettings settings = host_settings(host_config());
    settings.bitbucket_api_base = bb.api_base();
    http::Client client;
    const auto session = open(ProviderKind::Bitbucket, client, settings, "ws/repo", 3);
    if (c.segment.empty()) {
      EXPECT_EQ(guarded_error([&] { session->file_at(c.value, "src/app.py"); }),
                "the ref \"" + c.value + "\" cannot be a segment of a request path");
      EXPECT_EQ(bb.request_count(), 0u);
    } else {
      const bool found = c.value.find('/') == std::string::npos;
      EXPECT_EQ(session->file_at(c.value, "src/app.py"),
                found ? std::optional<std::string>("print(1)\n") : std::nullopt);
      ASSERT_EQ(bb.request_count(), 1u);
      EXPECT_EQ(bb.requests()[0].raw_path,
                "/2.0/repositories/ws/repo/src/" + c.segment + "/src/app.py");
    }
    expect_every_request_routed(bb);
  }
}

}  // namespace
}  // namespace zentrivo::providers
