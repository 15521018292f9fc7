// Every listing that looks for the bot's own items before a post writes, against
// every shape of page a host can send: a short page with a next one after it, pages
// of the host's own largest comments, more pages than the page cap, a page holding
// more than it asked for whose passed-over part holds the bot's item, a next page
// named again, and a comment deleted between two pages. The outcome is the same on
// every row: exactly one summary, at most one inline comment or thread per finding,
// nothing of anyone else's touched; a listing that could finish leaves no warning and
// a summary that says nothing went amiss, and one that could not leaves a line
// naming it and what was therefore not written. The listings a review reads (a diff
// rebuilt from its list of files, the threads the finding lifecycle lists) have rows
// of their own below for the pages too large. A listing added later gets its rows
// here.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/bitbucket_server.hpp"
#include "fakes/github_server.hpp"
#include "fakes/gitlab_server.hpp"
#include "http/client.hpp"
#include "platform/log.hpp"
#include "providers/common.hpp"
#include "providers/fingerprint.hpp"
#include "providers/host_setup.hpp"
#include "providers/mod.hpp"

namespace zentrivo::providers {
namespace {

using Json = nlohmann::ordered_json;
using fakes::GitLabServer;

constexpr const char* kHead = "0123456789abcdef0123456789abcdef01234567";
constexpr uint64_t kBot = GitLabServer::kDefaultUser;
constexpr uint64_t kDev = 99;

// The finding of every post with one: its inline comment, and where an earlier run
// left it.
const InlineComment kFinding{"src/a.cc", 2, std::nullopt, "Finding."};

struct Hosts {
  fakes::GitHubServer gh;
  fakes::GitLabServer gl;
  fakes::BitbucketServer bb;
  HostSettings settings = host_settings(testing::host_config());
  // Last: closed before the fakes stop.
  http::Client client;

  Hosts() {
    settings.github_api_base = gh.base_url();
    settings.gitlab_api_base = gl.api_base();
    settings.bitbucket_api_base = bb.api_base();
    settings.ci_status = false;
    gh.put_pull("o/r", 7, "T", "main", kHead, "alice");
    gl.put_mr("g/p", 7,
              Json{{"iid", 7},
                   {"sha", kHead},
                   {"diff_refs", {{"base_sha", "b0"}, {"start_sha", "s0"}, {"head_sha", kHead}}}});
    bb.put_pull("w/r", 7, "T", "main", kHead);
  }
  std::string own(const std::string& text) const {
    return signed_text(text, settings.comment_marker);
  }
  // The post of this run: a new summary, with the finding when the listing is an
  // inline one. What it ended with: "posted", or the error.
  std::string post(ProviderKind kind, bool with_finding) {
    ReviewPost p{"Summary 2", {}, {"src/a.cc"}};
    if (with_finding) p.comments.push_back(kFinding);
    const char* repo = kind == ProviderKind::GitHub   ? "o/r"
                       : kind == ProviderKind::GitLab ? "g/p"
                                                      : "w/r";
    try {
      open(kind, client, settings, repo, 7)->post_review(p, std::string(kHead));
      return "posted";
    } catch (const Error& e) {
      return e.full();
    }
  }
};

// A text of `bytes` bytes (three-byte characters past the first few: the most a
// host's character limit lets a comment weigh), signed with `tag` first.
std::string weighing(const std::string& tag, size_t bytes) {
  std::string out = tag + " ";
  while (out.size() + 3 <= bytes) out += "\u20ac";
  return out;
}

// One listing a post reads before it writes, as the table arranges its host.
struct Listing {
  const char* name;
  ProviderKind kind;
  // The line names it so.
  std::string label;
  // The post carries the finding: the listing looks for the bot's earlier inline one.
  bool inline_listing;
  // `n` items of someone else's, each `bytes` long (0: short), in listing order;
  // their ids, as `hide` and `remove` take them.
  std::function<std::vector<std::string>(Hosts&, size_t n, size_t bytes)> others;
  // What an earlier run of the bot left that the listing looks for.
  std::function<void(Hosts&)> mine;
  std::function<void(Hosts&, const std::string&id)> hide, remove;
  // The host pages `n` a page whatever is asked; from page `p` on it names that
  // page again as the next one.
  std::function<void(Hosts&, size_t n)> page_size;
  std::function<void(Hosts&, size_t p)> repeat_from;
  // The route the listing's pages come from.
  std::string route;
  // The bot's items standing for what the listing looks for: its summaries, or its
  // inline comments (and pending drafts) of the finding.
  std::function<size_t(Hosts&)> count_mine;
  // Everything of someone else's, by id, as a text to compare.
  std::function<std::map<std::string, std::string>(Hosts&)> others_state;
  // The largest comment the host takes, in bytes, and how many fill more than a page
  // at the answer cap.
  size_t largest_bytes, largest_count;
  // The summary as the run left it.
  std::function<std::string(Hosts&)> summary;
  // What says the listing could not finish: what was not written, and the summary
  // then.
  std::string unwritten;
  std::function<std::string(const Hosts&)> unfinished_summary;
};

// ---- the listings ----

std::vector<std::string> ids_of(const std::vector<uint64_t>& ids) {
  std::vector<std::string> out;
  for (uint64_t id : ids) out.push_back(std::to_string(id));
  return out;
}

Listing github_summary() {
  Listing l;
  l.name = "GitHubIssueComments";
  l.kind = ProviderKind::GitHub;
  l.label = "GitHub listComments";
  l.inline_listing = false;
  l.others = [](Hosts& h, size_t n, size_t bytes) {
    std::vector<uint64_t> ids;
    for (size_t i = 0; i < n; ++i)
      ids.push_back(h.gh.add_issue_comment("o/r", 7, "alice", weighing("hi", bytes)));
    return ids_of(ids);
  };
  l.mine = [](Hosts& h) { h.gh.add_issue_comment("o/r", 7, h.gh.account(), h.own("Summary 1")); };
  l.hide = [](Hosts& h, const std::string& id) {
    h.gh.hide_issue_comment("o/r", 7, std::stoull(id));
  };
  l.remove = [](Hosts& h, const std::string& id) {
    h.gh.remove_issue_comment("o/r", 7, std::stoull(id));
  };
  l.page_size = [](Hosts& h, size_t n) { h.gh.set_page_size(n); };
  l.repeat_from = [](Hosts& h, size_t p) { h.gh.repeat_next_from(p); };
  l.route = "issue-comments";
  l.count_mine = [](Hosts& h) {
    size_t n = 0;
    for (const auto& c : h.gh.issue_comments("o/r", 7)) n += c.author == h.gh.account();
    return n;
  };
  l.others_state = [](Hosts& h) {
    std::map<std::string, std::string> out;
    for (const auto& c : h.gh.issue_comments("o/r", 7)) {
      if (c.author != h.gh.account()) out[std::to_string(*c.id)] = *c.body;
    }
    return out;
  };
  // GitHub takes 65,536 characters a comment: 100 of them are 19.7 MB, within the cap.
  l.largest_bytes = 3 * 65536;
  l.largest_count = 100;
  l.summary = [](Hosts& h) {
    for (const auto& c : h.gh.issue_comments("o/r", 7)) {
      if (c.author == h.gh.account()) return *c.body;
    }
    return std::string();
  };
  l.unwritten = "the summary was not written";
  l.unfinished_summary = [](const Hosts& h) { return h.own("Summary 1"); };
  return l;
}

// An inline listing that could not finish: its comment is not posted, and the
// summary says so and why.
const auto kNotPostedSummary = [](const Hosts& h) {
  return h.own("Summary 2" + not_posted_section(1, kEarlierUnread));
};

Listing github_threads() {
  Listing l;
  l.name = "GitHubReviewThreads";
  l.kind = ProviderKind::GitHub;
  l.label = "GitHub listReviewThreads";
  l.inline_listing = true;
  l.others = [](Hosts& h, size_t n, size_t bytes) {
    std::vector<std::string> ids;
    for (size_t i = 0; i < n; ++i) {
      fakes::GitHubServer::Thread t{"", false,        "src/b.cc",
                                    1,  std::nullopt, {{0, weighing("q", bytes), "alice", "c0"}}};
      // The listing reads a thread's first comment and its last: both at the limit.
      if (bytes) t.comments.push_back({0, weighing("a", bytes), "alice", "c0"});
      ids.push_back(h.gh.add_thread("o/r", 7, t));
    }
    return ids;
  };
  l.mine = [](Hosts& h) {
    h.gh.add_thread("o/r", 7,
                    {"",
                     false,
                     kFinding.path,
                     kFinding.line,
                     std::nullopt,
                     {{0,
                       append_fingerprint_marker(h.settings.comment_marker, kFinding,
                                                 fingerprint(kFinding.path, kFinding.body)),
                       h.gh.account(), "c0"}}});
  };
  l.hide = [](Hosts& h, const std::string& id) { h.gh.hide_thread(id); };
  l.remove = [](Hosts& h, const std::string& id) { h.gh.remove_thread(id); };
  l.page_size = [](Hosts& h, size_t n) { h.gh.set_page_size(n); };
  l.repeat_from = [](Hosts& h, size_t p) { h.gh.repeat_next_from(p); };
  l.route = "graphql";
  l.count_mine = [](Hosts& h) {
    size_t n = 0;
    for (const auto& t : h.gh.threads("o/r", 7))
      n += t.path == kFinding.path && t.comments.front().author == h.gh.account();
    return n;
  };
  l.others_state = [](Hosts& h) {
    std::map<std::string, std::string> out;
    for (const auto& t : h.gh.threads("o/r", 7)) {
      if (t.comments.front().author == h.gh.account()) continue;
      std::string& text = out[t.id];
      text = t.resolved ? "resolved\n" : "open\n";
      for (const auto& c : t.comments) text += c.author + "=" + c.body + "\n";
    }
    return out;
  };
  // Two bodies of 65,536 three-byte characters a thread: 86 threads are 37.8 MB.
  l.largest_bytes = 3 * 65536;
  l.largest_count = 86;
  l.summary = github_summary().summary;
  l.unwritten = "1 inline comment(s) not posted";
  l.unfinished_summary = kNotPostedSummary;
  return l;
}

Listing gitlab_notes(bool inline_listing) {
  Listing l;
  l.name = inline_listing ? "GitLabDiscussions" : "GitLabNotes";
  l.kind = ProviderKind::GitLab;
  l.label = inline_listing ? "GitLab listDiscussions" : "GitLab listNotes";
  l.inline_listing = inline_listing;
  l.others = [](Hosts& h, size_t n, size_t bytes) {
    std::vector<uint64_t> ids;
    for (size_t i = 0; i < n; ++i)
      ids.push_back(h.gl.seed_note("g/p", 7, kDev, std::string(std::max<size_t>(bytes, 2), 'x')));
    return ids_of(ids);
  };
  l.mine = [inline_listing](Hosts& h) {
    if (inline_listing) {
      h.gl.seed_note("g/p", 7, kBot, h.own(kFinding.body),
                     Json{{"new_path", kFinding.path}, {"new_line", kFinding.line}});
    } else {
      h.gl.seed_note("g/p", 7, kBot, h.own("Summary 1"));
    }
  };
  l.hide = [](Hosts& h, const std::string& id) { h.gl.hide_note("g/p", 7, std::stoull(id)); };
  l.remove = [](Hosts& h, const std::string& id) { h.gl.remove_note("g/p", 7, std::stoull(id)); };
  l.page_size = [](Hosts& h, size_t n) { h.gl.set_page_size(n); };
  l.repeat_from = [](Hosts& h, size_t p) { h.gl.repeat_cursor_from(p); };
  l.route = inline_listing ? "discussions" : "notes";
  l.count_mine = [inline_listing](Hosts& h) {
    size_t n = 0;
    for (const auto& note : h.gl.notes("g/p", 7)) {
      if (note.author != kBot) continue;
      n += inline_listing ? note.position.is_object() && note.position["new_path"] == kFinding.path
                          : note.position.is_null();
    }
    return n;
  };
  l.others_state = [](Hosts& h) {
    std::map<std::string, std::string> out;
    for (const auto& note : h.gl.notes("g/p", 7)) {
      if (note.author != kBot) out[std::to_string(note.id)] = note.body;
    }
    return out;
  };
  // GitLab takes 1,000,000 characters a note: 34 of them are past 32 MiB.
  l.largest_bytes = 1000000;
  l.largest_count = 34;
  l.summary = [](Hosts& h) {
    for (const auto& note : h.gl.notes("g/p", 7)) {
      if (note.author == kBot && note.position.is_null()) return note.body;
    }
    return std::string();
  };
  l.unwritten = inline_listing ? "1 inline comment(s) not posted" : "the summary was not written";
  l.unfinished_summary = inline_listing
                             ? std::function<std::string(const Hosts&)>(kNotPostedSummary)
                             : [](const Hosts& h) { return h.own("Summary 1"); };
  return l;
}

// The bot's own pending drafts fill the listing (anyone else's would stop the
// batched review before it listed them all): what it must not miss is a leftover
// draft of the finding, which a publish would put up beside the new one.
Listing gitlab_drafts() {
  Listing l = gitlab_notes(true);
  l.name = "GitLabDraftNotes";
  l.label = "GitLab list draft_notes";
  auto draft = [](Hosts& h, const std::string& text, const Json& position) {
    h.gl.seed_draft("g/p", 7, Json{{"note", text}, {"author_id", kBot}, {"position", position}});
    return std::to_string(h.gl.drafts("g/p", 7).back()["id"].get<uint64_t>());
  };
  l.others = [draft](Hosts& h, size_t n, size_t bytes) {
    std::vector<std::string> ids;
    for (size_t i = 0; i < n; ++i)
      ids.push_back(draft(h, h.own(std::string(std::max<size_t>(bytes, 2), 'x')),
                          Json{{"new_path", "src/b.cc"}, {"new_line", 1}}));
    return ids;
  };
  l.mine = [draft](Hosts& h) {
    draft(h, h.own(kFinding.body), Json{{"new_path", kFinding.path}, {"new_line", kFinding.line}});
  };
  l.hide = [](Hosts& h, const std::string& id) { h.gl.hide_draft("g/p", 7, std::stoull(id)); };
  l.remove = [](Hosts& h, const std::string& id) { h.gl.remove_draft("g/p", 7, std::stoull(id)); };
  l.route = "drafts";
  const auto notes = l.count_mine;
  // The finding's inline notes, and its drafts still pending, each at most one.
  l.count_mine = [notes](Hosts& h) {
    size_t pending = 0;
    for (const auto& d : h.gl.drafts("g/p", 7))
      pending += d["position"]["new_path"] == kFinding.path;
    return std::max(notes(h), pending);
  };
  l.largest_count = 34;
  // The batched review gives up before staging, and its comment goes up as a
  // discussion of its own: no draft is staged where a leftover went unread.
  l.unwritten = "posting 1 comment(s) individually";
  l.unfinished_summary = [](const Hosts& h) { return h.own("Summary 2"); };
  return l;
}

Listing bitbucket_comments(bool inline_listing) {
  Listing l;
  l.name = inline_listing ? "BitbucketInlineComments" : "BitbucketComments";
  l.kind = ProviderKind::Bitbucket;
  l.label = "Bitbucket listComments";
  l.inline_listing = inline_listing;
  l.others = [](Hosts& h, size_t n, size_t bytes) {
    std::vector<uint64_t> ids;
    const Json alice = fakes::BitbucketServer::account("alice");
    for (size_t i = 0; i < n; ++i)
      ids.push_back(h.bb.add_comment("w/r", 7, weighing("hi", bytes), alice));
    return ids_of(ids);
  };
  l.mine = [inline_listing](Hosts& h) {
    if (inline_listing) {
      h.bb.add_comment("w/r", 7, h.own(kFinding.body), h.bb.me(), kFinding.path, kFinding.line);
    } else {
      h.bb.add_comment("w/r", 7, h.own("Summary 1"), h.bb.me());
    }
  };
  l.hide = [](Hosts& h, const std::string& id) { h.bb.hide_comment(std::stoull(id)); };
  // Bitbucket keeps a deleted comment in its place, marked deleted.
  l.remove = [](Hosts& h, const std::string& id) { h.bb.mark_deleted(std::stoull(id)); };
  l.page_size = [](Hosts& h, size_t n) { h.bb.set_page_size(n); };
  l.repeat_from = [](Hosts& h, size_t p) { h.bb.repeat_next_from(p); };
  l.route = "comments";
  l.count_mine = [inline_listing](Hosts& h) {
    size_t n = 0;
    for (const auto& c : h.bb.live_comments("w/r", 7))
      n += c.user == h.bb.me() && c.path.has_value() == inline_listing;
    return n;
  };
  l.others_state = [](Hosts& h) {
    std::map<std::string, std::string> out;
    for (const auto& c : h.bb.comments("w/r", 7)) {
      if (c.user != h.bb.me()) out[std::to_string(c.id)] = c.raw + (c.deleted ? " (deleted)" : "");
    }
    return out;
  };
  // Bitbucket states no limit: 84 comments of 400 KB are past 32 MiB.
  l.largest_bytes = 400000;
  l.largest_count = 84;
  l.summary = [](Hosts& h) {
    for (const auto& c : h.bb.live_comments("w/r", 7)) {
      if (c.user == h.bb.me() && !c.path) return c.raw;
    }
    return std::string();
  };
  l.unwritten = inline_listing ? "1 inline comment(s) not posted" : "the summary was not written";
  l.unfinished_summary = inline_listing
                             ? std::function<std::string(const Hosts&)>(kNotPostedSummary)
                             : [](const Hosts& h) { return h.own("Summary 1"); };
  return l;
}

// ---- the shapes ----

enum class Shape {
  ShortPageThenNext,     // the host left one of page 1's items out, and names page 2
  LargestComments,       // a page of the host's largest comments is past the answer cap
  PageCap,               // the bot's item is past the page cap
  OverfullHidingMine,    // page 1 holds 150, the bot's item among the 50 passed over
  RepeatedCursor,        // page 2 names page 2 again; the bot's item is on page 3
  DeletionBetweenPages,  // the bot's item opens page 2; someone deletes theirs on page 1
};

const char* shape_name(Shape s) {
  switch (s) {
    case Shape::ShortPageThenNext:
      return "ShortPageThenNext";
    case Shape::LargestComments:
      return "LargestComments";
    case Shape::PageCap:
      return "PageCap";
    case Shape::OverfullHidingMine:
      return "OverfullHidingMine";
    case Shape::RepeatedCursor:
      return "RepeatedCursor";
    case Shape::DeletionBetweenPages:
      return "DeletionBetweenPages";
  }
  return "";
}

// Whether a listing can be read to its end in this shape.
bool finishes(Shape s) {
  return s == Shape::ShortPageThenNext || s == Shape::LargestComments ||
         s == Shape::DeletionBetweenPages;
}

struct Row {
  Listing listing;
  Shape shape;
};

void PrintTo(const Row& r, std::ostream* os) {
  *os << r.listing.name << "/" << shape_name(r.shape);
}

// Lays out the host for `row`; gives the others' state the run must leave.
std::map<std::string, std::string> arrange(Hosts& h, const Row& row) {
  const Listing& l = row.listing;
  // An inline listing's post finds the bot's summary at once: only the inline
  // listing meets the shape. Where the summary is in the same listing, it takes a
  // place on page 1.
  size_t first_page = 100;
  if (l.inline_listing && l.kind == ProviderKind::GitLab && l.route == "discussions") {
    h.gl.seed_note("g/p", 7, kBot, h.own("Summary 1"));
    --first_page;
  }
  if (l.inline_listing && l.kind == ProviderKind::GitLab && l.route == "drafts")
    h.gl.seed_note("g/p", 7, kBot, h.own("Summary 1"));
  if (l.inline_listing && l.kind == ProviderKind::Bitbucket) {
    h.bb.add_comment("w/r", 7, h.own("Summary 1"), h.bb.me());
    --first_page;
  }
  std::optional<std::string> deleted;
  switch (row.shape) {
    case Shape::ShortPageThenNext: {
      const auto ids = l.others(h, first_page, 0);
      l.hide(h, ids[50]);
      l.mine(h);
      l.others(h, 3, 0);
      break;
    }
    case Shape::LargestComments:
      l.others(h, l.largest_count, l.largest_bytes);
      l.mine(h);
      break;
    case Shape::PageCap:
      h.settings.limits.pages = 3;
      l.others(h, 300, 0);
      l.mine(h);
      break;
    case Shape::OverfullHidingMine:
      l.page_size(h, 150);
      l.others(h, 120, 0);
      l.mine(h);
      l.others(h, 29, 0);
      break;
    case Shape::RepeatedCursor:
      l.repeat_from(h, 2);
      l.others(h, 200, 0);
      l.mine(h);
      break;
    case Shape::DeletionBetweenPages: {
      const auto ids = l.others(h, first_page, 0);
      l.mine(h);
      l.others(h, 3, 0);
      // Someone deletes one of theirs on page 1 before page 2 is answered (the thread
      // listing's second GraphQL request).
      deleted = ids[10];
      testing::fake_of(l.kind, h.gh, h.gl, h.bb)
          .before(l.route, 2, [&h, remove = l.remove, gone = *deleted] { remove(h, gone); });
      break;
    }
  }
  auto state = l.others_state(h);
  // Theirs to delete: gone from what the run must leave, but where the host keeps a
  // deleted comment in its place.
  if (deleted && l.kind != ProviderKind::Bitbucket) state.erase(*deleted);
  if (deleted && l.kind == ProviderKind::Bitbucket) state[*deleted] += " (deleted)";
  return state;
}

class EveryShape : public ::testing::TestWithParam<Row> {};

TEST_P(EveryShape, NoDuplicateNothingOfOthersTouchedAndWhatStoppedIsSaid) {
  const Row& row = GetParam();
  const Listing& l = row.listing;
  auto hosts = std::make_unique<Hosts>();
  Hosts& h = *hosts;
  const auto others = arrange(h, row);
  platform::log::Capture logs;
  const std::string ended = h.post(l.kind, l.inline_listing);
  // What the closing note's before-and-after compares.
  RecordProperty(
      "listing_requests",
      std::to_string(testing::fake_of(l.kind, h.gh, h.gl, h.bb).requests_to(l.route).size()));
  RecordProperty("ended", ended.substr(0, 300));
  RecordProperty("mine_after", std::to_string(l.count_mine(h)));
  std::string said = ended;
  for (const auto& line : logs.lines()) said += "\n" + line;

  EXPECT_EQ(l.count_mine(h), 1u) << said.substr(0, 2000);
  EXPECT_TRUE(l.others_state(h) == others) << "something of someone else's changed";
  const std::string summary = l.summary(h);
  if (finishes(row.shape)) {
    // Read to its end: the post went up whole, nothing names the listing as
    // stopped, and the summary has nothing to add.
    EXPECT_EQ(ended, "posted");
    for (const auto& line : logs.lines()) {
      if (line.starts_with("WARN")) {
        EXPECT_EQ(line.find(l.label + ":"), std::string::npos) << line.substr(0, 400);
      }
    }
    EXPECT_EQ(summary, h.own("Summary 2"));
    return;
  }
  // One line names the listing, why it stopped, and what was not written.
  EXPECT_NE(said.find(l.label + ": "), std::string::npos) << said.substr(0, 2000);
  EXPECT_NE(said.find(l.unwritten), std::string::npos) << said.substr(0, 2000);
  EXPECT_EQ(summary, l.unfinished_summary(h));
}

std::vector<Row> rows() {
  const std::vector<Listing> listings = {
      github_summary(), github_threads(),          gitlab_notes(false),     gitlab_notes(true),
      gitlab_drafts(),  bitbucket_comments(false), bitbucket_comments(true)};
  std::vector<Row> out;
  for (const auto& l : listings) {
    for (Shape s :
         {Shape::ShortPageThenNext, Shape::LargestComments, Shape::PageCap,
          Shape::OverfullHidingMine, Shape::RepeatedCursor, Shape::DeletionBetweenPages}) {
      out.push_back({l, s});
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Listings, EveryShape, ::testing::ValuesIn(rows()), [](const auto& info) {
  return std::string(info.param.listing.name) + "_" + shape_name(info.param.shape);
});

// ---- the listings a review reads ----

// The diff rebuilt from a listing of files, and the threads the finding lifecycle
// lists, meet the host's largest items too: a page past the answer cap is asked
// again smaller, and what the cap then leaves out of a diff is counted in it, where
// the whole listing used to end in an error. A listing added later gets its row here.
struct ReadRow {
  const char* name;
  std::function<void(Hosts&)> arrange;
  std::function<std::string(Hosts&)> take;
  std::string ends;
};

void PrintTo(const ReadRow& r, std::ostream* os) {
  *os << r.name;
}

// A diff as the review gets it: whether its last file is there, whether the host's
// list was whole, and whether the diff counts what it left out.
std::string diff_outcome(const PrDiff& diff) {
  return fmt::format("late.rs {}, {}{}",
                     diff.text.find("b/late.rs\n") != std::string::npos ? "shown" : "missing",
                     diff.complete ? "complete" : "cut short",
                     diff.text.find("files are left out of this diff for size") != std::string::npos
                         ? ", left out counted"
                         : "");
}

// A patch of about `bytes`: one hunk adding that much.
std::string patch_of(size_t bytes) {
  return "@@ -1 +1,2 @@\n a\n+" + std::string(bytes, 'x') + "\n";
}

class ReadListings : public ::testing::TestWithParam<ReadRow> {};

TEST_P(ReadListings, AskAPageTooLargeAgainSmaller) {
  const ReadRow& row = GetParam();
  Hosts h;
  row.arrange(h);
  std::string got;
  try {
    got = row.take(h);
  } catch (const Error& e) {
    got = "error: " + e.full();
  }
  RecordProperty("ended", got.substr(0, 300));
  EXPECT_EQ(got.substr(0, row.ends.size()), row.ends);
}

INSTANTIATE_TEST_SUITE_P(
    Listings, ReadListings,
    ::testing::Values(
        // 100 files of 20 KB of patch in a page past a 1 MiB text cap.
        ReadRow{"GitHubFiles_LargestPatches",
                [](Hosts& h) {
                  h.settings.limits.text_bytes = uint64_t{1} << 20;
                  std::vector<Json> files;
                  for (int i = 0; i < 100; ++i)
                    files.push_back({{"filename", fmt::format("f{}.rs", i)},
                                     {"status", "modified"},
                                     {"patch", patch_of(20000)}});
                  files.push_back({{"filename", "late.rs"}, {"patch", patch_of(10)}});
                  h.gh.put_files("o/r", 7, files);
                },
                [](Hosts& h) {
                  return diff_outcome(
                      open(ProviderKind::GitHub, h.client, h.settings, "o/r", 7)->diff());
                },
                "late.rs shown, cut short, left out counted"},
        ReadRow{"GitLabDiffs_LargestPatches",
                [](Hosts& h) {
                  h.settings.limits.text_bytes = uint64_t{1} << 20;
                  std::vector<Json> entries;
                  for (int i = 0; i < 100; ++i) {
                    const std::string path = fmt::format("f{}.rs", i);
                    entries.push_back(
                        {{"old_path", path}, {"new_path", path}, {"diff", patch_of(20000)}});
                  }
                  entries.push_back(
                      {{"old_path", "late.rs"}, {"new_path", "late.rs"}, {"diff", patch_of(10)}});
                  h.gl.put_diffs("g/p", 7, entries);
                },
                [](Hosts& h) {
                  return diff_outcome(
                      open(ProviderKind::GitLab, h.client, h.settings, "g/p", 7)->diff());
                },
                "late.rs shown, cut short, left out counted"},
        // What get-findings lists: 86 threads of two comments at GitHub's limit, 37.8 MB.
        ReadRow{"GitHubFindingThreads_LargestComments",
                [](Hosts& h) {
                  const Listing l = github_threads();
                  l.others(h, l.largest_count, l.largest_bytes);
                  l.mine(h);
                },
                [](Hosts& h) {
                  return fmt::format("{} threads listed",
                                     open(ProviderKind::GitHub, h.client, h.settings, "o/r", 7)
                                         ->review_threads()
                                         .threads.size());
                },
                "1 threads listed"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zentrivo::providers
