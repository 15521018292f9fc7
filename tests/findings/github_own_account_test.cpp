// Every road that decides what is the bot's own on GitHub, from posting a review
// to listing and handing over findings, against the stateful fake. An App may bear
// its owner's name: the person NAME and the App's bot (NAME[bot] in REST, NAME in
// GraphQL) share a login. Whichever of the two the token acts as, what the other
// one wrote or did is never the bot's, however it is signed.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fakes/github_server.hpp"
#include "findings/handoff.hpp"
#include "findings/listing.hpp"
#include "http/client.hpp"
#include "providers/common.hpp"
#include "providers/fingerprint.hpp"
#include "providers/mod.hpp"
#include "support/fake_limits.hpp"

namespace zentrivo::findings {
namespace {

const std::string kC1 = "c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1";
const std::string kC2 = "c2c2c2c2c2c2c2c2c2c2c2c2c2c2c2c2c2c2c2c2";
const std::string kC3 = "c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3";

const InlineComment kFinding{"a.rs", 10, std::nullopt, "Unchecked unwrap on user input"};

// One pull request on a fresh fake, whose token is an App's or a person's.
struct PullRequest {
  explicit PullRequest(bool app) {
    gh.set_app(app);
    gh.put_pull("o/r", 7, "t", "main", kC2, "alice");
    config.github_api_base = gh.base_url();
    config.github_token = "ghp_test";
    config.ci_status = false;
  }
  // The review of `head` (none: the summary alone) with `comments`, having read a.rs.
  void post(std::optional<std::string> head, std::vector<InlineComment> comments) {
    providers::open(ProviderKind::GitHub, client, providers::host_settings(config), "o/r", 7)
        ->post_review(ReviewPost{"Summary", std::move(comments), {"a.rs"}}, head);
  }
  std::string sign(const std::string& text) const {
    return providers::signed_text(text, config.comment_marker);
  }
  // A thread `author` opened with the bot's signature and the finding's marker.
  std::string thread_by(const std::string& author, const InlineComment& c) {
    return gh.add_thread("o/r", 7,
                         {"",
                          false,
                          c.path,
                          c.line,
                          std::nullopt,
                          {{0,
                            providers::append_fingerprint_marker(
                                config.comment_marker, c, providers::fingerprint(c.path, c.body)),
                            author, kC1}}});
  }
  fakes::GitHubServer::Thread only_thread() const {
    const auto threads = gh.threads("o/r", 7);
    EXPECT_EQ(threads.size(), 1u);
    return threads.empty() ? fakes::GitHubServer::Thread{} : threads[0];
  }
  // The bot's thread of kFinding, resolved as `author` would leave it: by the bot's
  // own round that no longer flags it, or, for anyone else, with `leave` done in it.
  void resolved_by(const std::string& author,
                   const std::function<void(const std::string& id)>& leave) {
    post(kC1, {kFinding});
    if (author == gh.account()) {
      post(kC2, {});
    } else {
      leave(only_thread().id);
    }
    ASSERT_TRUE(only_thread().resolved);
  }
  // The same, with the bot's settling reply last in the thread: its own, or, for
  // anyone else, their copy of it, the thread then resolved by another App, which
  // GitHub does not name to the bot.
  void settled_with_a_reply_by(const std::string& author) {
    resolved_by(author, [&](const std::string& id) {
      gh.add_reply(id, author, sign("\u2705 Resolved \u2014 no longer flagged as of `c2c2c2c`."));
      gh.resolve_thread(id, "another-app[bot]");
    });
  }
  // The finding is back: whether its thread was reopened, which only a thread the
  // bot itself resolved is.
  bool reopened() {
    post(kC3, {kFinding});
    return !only_thread().resolved;
  }

  fakes::GitHubServer gh;
  Config config = test::config_for_fakes();
  http::Client client;  // goes before the fake, which waits for open connections
};

// What each road does with what `author` left; true when it took it for the bot's.
struct Road {
  const char* name;
  std::function<bool(PullRequest&, const std::string& author)> takes_as_own;
};

TEST(GitHubOwnAccount, WhatTheTokensNamesakeLeftIsNeverTheBots) {
  const std::string fp = providers::fingerprint(kFinding.path, kFinding.body);
  const std::vector<Road> roads = {
      {"the summary comment",
       [](PullRequest& pr, const std::string& author) {
         // Written before the bot's first summary, quoting one.
         const uint64_t id = pr.gh.add_issue_comment("o/r", 7, author, pr.sign("> earlier"));
         pr.post(std::nullopt, {});
         size_t by_the_bot = 0;
         bool overwritten = false;
         for (const auto& c : pr.gh.issue_comments("o/r", 7)) {
           by_the_bot += c.author == pr.gh.account();
           if (c.id == id) overwritten = c.body != pr.sign("> earlier");
         }
         EXPECT_EQ(by_the_bot, 1u);  // the bot's summary, its own or created
         return overwritten;
       }},
      {"a thread no longer flagged",
       [](PullRequest& pr, const std::string& author) {
         pr.thread_by(author, kFinding);
         pr.post(kC2, {});
         const auto t = pr.only_thread();
         EXPECT_EQ(t.comments.size(), t.resolved ? 2u : 1u);  // settled with the bot's reply
         return t.resolved;
       }},
      {"a thread of a finding still flagged",
       [](PullRequest& pr, const std::string& author) {
         pr.thread_by(author, kFinding);
         pr.post(kC2, {kFinding});
         return pr.gh.reviews("o/r", 7).empty();  // the thread stands for the finding
       }},
      {"who resolved the thread",
       [](PullRequest& pr, const std::string& author) {
         pr.resolved_by(author, [&](const std::string& id) { pr.gh.resolve_thread(id, author); });
         return pr.reopened();
       }},
      {"a settling reply last in the thread",
       [](PullRequest& pr, const std::string& author) {
         pr.settled_with_a_reply_by(author);
         return pr.reopened();
       }},
      {"a settling reply before someone's answer",
       [](PullRequest& pr, const std::string& author) {
         // Read back through the thread's comments, past the answer.
         pr.settled_with_a_reply_by(author);
         pr.gh.add_reply(pr.only_thread().id, "alice", "+1");
         return pr.reopened();
       }},
      {"get-findings",
       [&](PullRequest& pr, const std::string& author) {
         pr.thread_by(author, kFinding);
         const auto listed =
             std::get<ListedFindings>(get_findings(pr.config, "github", "o/r", 7).outcome);
         EXPECT_TRUE(listed.resolved.empty() && listed.unparseable.empty());
         return listed.active.size() == 1 && listed.active[0].fingerprint == fp;
       }},
      {"resolve-findings",
       [&](PullRequest& pr, const std::string& author) {
         pr.thread_by(author, kFinding);
         const auto out = resolve_findings(pr.config, "github", "o/r", 7, {fp});
         return out.handoffs.at(0).action != HandoffAction::NotFound;
       }},
  };
  struct Token {
    const char* name;
    bool app;
    std::string own;       // its account, as the fake keeps an author
    std::string namesake;  // the account of the other kind with the same name
  };
  const Token tokens[] = {
      {"an App's token", true, "zentrivo-bot[bot]", "zentrivo-bot"},
      {"a personal token", false, "zentrivo-bot", "zentrivo-bot[bot]"},
  };
  for (const Road& road : roads) {
    for (const Token& token : tokens) {
      for (const bool own : {true, false}) {
        SCOPED_TRACE(std::string(road.name) + ", " + token.name + ", left by " +
                     (own ? "the bot" : "its namesake"));
        PullRequest pr(token.app);
        ASSERT_EQ(pr.gh.account(), token.own);
        EXPECT_EQ(road.takes_as_own(pr, own ? token.own : token.namesake), own);
      }
    }
  }
}

}  // namespace
}  // namespace zentrivo::findings
