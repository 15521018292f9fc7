#include "providers/github_post.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/error.hpp"
#include "core/markdown.hpp"
#include "core/text.hpp"
#include "providers/common.hpp"
#include "providers/fingerprint.hpp"
#include "providers/github.hpp"
#include "providers/github_reconcile.hpp"
#include "providers/github_threads.hpp"

namespace zentrivo::providers::github {

namespace {

using json::JsonReader;
using json::Sorted;

constexpr size_t kCommentsPerPage = 100;
constexpr std::string_view kResolveMutation =
    "mutation($tid:ID!){ resolveReviewThread(input:{threadId:$tid}){ thread{ id } } }";
constexpr std::string_view kUnresolveMutation =
    "mutation($tid:ID!){ unresolveReviewThread(input:{threadId:$tid}){ thread{ id } } }";
constexpr std::string_view kReplyMutation =
    "mutation($tid:ID!,$body:String!){ addPullRequestReviewThreadReply(input:{"
    "pullRequestReviewThreadId:$tid, body:$body}){ comment{ id } } }";
// How the reply that settles a thread begins; the short head commit follows in a
// code span, which always opens with a backtick.
constexpr std::string_view kResolvedReply = "\u2705 Resolved \u2014 no longer flagged as of ";

std::string short_sha(std::string_view head) {
  return std::string(text::take_chars(head, 7));
}

// What the inline step reports into the summary.
struct InlineOutcome {
  std::vector<std::string> resolved;  // "`path`" per fingerprinted thread settled this round
  size_t not_confirmed = 0;           // comments GitHub did not confirm
  size_t not_posted = 0;              // comments never sent
  std::string_view why_not_posted;    // one of the texts of not_posted_section
  bool wrote = false;                 // GitHub took one of the step's writes
};

http::Request api_request(http::Method method, std::string url, const HostSettings& settings) {
  auto req = http::Request::make(method, std::move(url));
  api_headers(req, settings);
  return req;
}

http::Request json_request(http::Method method, std::string url, const HostSettings& settings,
                           const Sorted& body) {
  auto req = api_request(method, std::move(url), settings);
  req.json_body(json::compact(body));
  return req;
}

// One listed issue comment: its id (required), body and author.
struct IssueComment {
  uint64_t id = 0;
  std::optional<std::string> body;
  std::optional<Actor> author;
};

IssueComment read_issue_comment(JsonReader& r) {
  IssueComment c;
  Members m(r, "struct C");
  std::string key;
  while (m.next(key)) {
    if (key == "id") {
      m.known(key);
      c.id = r.read_u64();
    } else if (key == "body") {
      m.known(key);
      c.body = r.read_optional_string();
    } else if (key == "user") {
      m.known(key);
      if (r.take_null()) continue;
      std::optional<std::string> login, type;
      read_text_members(r, "struct User", {{"login", &login}, {"type", &type}});
      c.author = login ? std::optional(actor(std::move(*login), type)) : std::nullopt;
    } else {
      m.skip();
    }
  }
  m.require("id");
  return c;
}

// The account as GitHub's REST API writes its login, for the log.
std::string rest_login(const std::optional<Actor>& a) {
  if (!a) return "(unknown)";
  return text::one_line(a->kind == Actor::Kind::Bot ? a->login + "[bot]" : a->login);
}

std::optional<std::string> read_created(JsonReader& r) {
  std::optional<std::string> url;
  read_text_members(r, "struct Created", {{"html_url", &url}});
  return url;
}

// The id of the bot's summary comment: the first issue comment carrying the
// signature whose author is the bot. Each comment is told apart as it is read, so
// a page keeps nothing of the others'. Not found on several pages, it is looked for
// again from the last page back (Pager::look_back). Throws ListingUnfinished when
// the listing passed comments over without finding it.
std::optional<uint64_t> find_summary_comment(const http::Client& client,
                                             const HostSettings& settings, const PrMeta& meta,
                                             Viewer& viewer) {
  Pager pager(settings, "GitHub listComments", kCommentsPerPage);
  std::optional<uint64_t> found;
  for (;;) {
    pager.next_page();
    std::optional<uint64_t> on_page;
    const auto [held, next] = pager.read([&] {
      on_page.reset();
      auto resp =
          host_send(client, settings,
                    api_request(http::Method::Get,
                                fmt::format("{}/repos/{}/issues/{}/comments?per_page={}&page={}",
                                            settings.github_api_base, meta.repo, meta.pr,
                                            pager.size(), pager.page()),
                                settings),
                    "GitHub listComments");
      if (!resp.success()) throw refused("GitHub listComments", resp, text::kQuoteChars);
      const uint64_t held = decode_body(resp.body, [&](JsonReader& r) {
        return json::read_list_each(r, pager.size(), read_issue_comment, [&](IssueComment&& c) {
          if (on_page || !c.body || !is_own_comment(settings.comment_marker, *c.body)) return;
          if (viewer.is(c.author)) {
            on_page = c.id;
            return;
          }
          spdlog::debug("comment {} on {}#{} carries the signature but was written by {}; not ours",
                        c.id, meta.repo, meta.pr, rest_login(c.author));
        });
      });
      return std::pair(held, next_page_named(resp));
    });
    if (on_page) {
      found = on_page;
      // Looking back, a page nearer the first holds the earlier comment.
      if (!pager.looking_back()) return found;
    }
    if (pager.more(held, next)) continue;
    if (found || pager.looking_back() || pager.pages_read() < 2) break;
    pager.look_back();
  }
  if (!found) pager.require_whole();
  return found;
}

std::optional<std::string> write_summary(const http::Client& client, const HostSettings& settings,
                                         const PrMeta& meta, std::optional<uint64_t> id,
                                         const std::string& text) {
  const Sorted body{{"body", text}};
  const std::string_view label = id ? "updateComment" : "postComment";
  auto req = id ? json_request(http::Method::Patch,
                               fmt::format("{}/repos/{}/issues/comments/{}",
                                           settings.github_api_base, meta.repo, *id),
                               settings, body)
                : json_request(http::Method::Post,
                               fmt::format("{}/repos/{}/issues/{}/comments",
                                           settings.github_api_base, meta.repo, meta.pr),
                               settings, body);
  const std::string operation = fmt::format("GitHub {}", label);
  auto resp = host_send(client, settings, std::move(req), operation);
  if (!resp.success()) throw refused(operation, resp, text::kQuoteChars);
  return decode_body(resp.body, read_created);
}

struct Unmatched {
  std::vector<InlineComment> comments;
  std::vector<std::string> fingerprints;
};

// The refused review's comments one by one. Returns how many GitHub did not
// confirm; `cut_off` when the host stopped answering, which ends the round.
size_t post_individually(const http::Client& client, const HostSettings& settings,
                         const PrMeta& meta, std::string_view head, const Unmatched& unmatched,
                         bool& cut_off) {
  size_t failed = 0;
  for (size_t i = 0; i < unmatched.comments.size(); ++i) {
    const InlineComment& c = unmatched.comments[i];
    Sorted body = review_comment_json(settings.comment_marker, c, unmatched.fingerprints[i]);
    body["commit_id"] = head;
    http::Response resp;
    try {
      resp = host_send(client, settings,
                       json_request(http::Method::Post,
                                    fmt::format("{}/repos/{}/pulls/{}/comments",
                                                settings.github_api_base, meta.repo, meta.pr),
                                    settings, body),
                       "GitHub createReviewComment");
    } catch (const http::TransportError& e) {
      // Unknown whether this one landed; the rest are not sent into a dead connection.
      size_t left = unmatched.comments.size() - i;
      spdlog::warn(
          "GitHub inline comment on {}:{} got no answer ({}); {} comment(s) not confirmed this "
          "round",
          text::one_line(c.path), c.line, e.full(), left);
      cut_off = true;
      return failed + left;
    }
    if (!resp.success()) {
      spdlog::warn("GitHub inline comment failed ({}) on {}:{}: {}", http::status_text(resp.status),
                   text::one_line(c.path), c.line, body_head(resp, kShortBodyChars));
      ++failed;
    }
  }
  return failed;
}

// Resolves the thread with a reply, or deletes its first comment when resolving
// fails. True when one of the two took effect.
bool settle_thread(const http::Client& client, const HostSettings& settings, const PrMeta& meta,
                   std::string_view head, const ReviewThread& t) {
  try {
    graphql(client, settings, kResolveMutation, Sorted{{"tid", t.thread_id}});
  } catch (const Error& e) {
    spdlog::debug("resolve thread failed on {} ({}); deleting the comment instead",
                  text::one_line(t.path), e.full());
    if (t.comment_id == 0) return false;
    try {
      auto resp =
          host_send(client, settings,
                    api_request(http::Method::Delete,
                                fmt::format("{}/repos/{}/pulls/comments/{}",
                                            settings.github_api_base, meta.repo, t.comment_id),
                                settings),
                    "GitHub deleteReviewComment");
      return resp.success();
    } catch (const Error&) {
      return false;
    }
  }
  const std::string reply =
      fmt::format("{}{}.", kResolvedReply, markdown::code_span(short_sha(head)));
  try {
    graphql(client, settings, kReplyMutation,
            Sorted{{"body", signed_text(reply, settings.comment_marker)}, {"tid", t.thread_id}});
  } catch (const Error&) {
    // The thread is resolved; a missing reply loses nothing.
  }
  return true;
}

// What a comment of the bot's thread says of the finding.
enum class Said {
  Settled,  // the bot's reply resolving the thread as no longer flagged
  Finding,  // the bot's finding itself (its text carries the fingerprint marker)
  Other,    // anyone else's words, or the bot's on anything else
};

Said what_it_says(const ThreadComment& c, const HostSettings& settings, Viewer& viewer) {
  if (!is_own_comment(settings.comment_marker, c.body)) return Said::Other;
  const std::string_view body = c.body;
  const bool settled =
      body.starts_with(kResolvedReply) && body.substr(kResolvedReply.size()).starts_with('`');
  if (!settled && !parse_fingerprint_marker(c.body)) return Said::Other;
  if (!viewer.is(c.author)) return Said::Other;
  return settled ? Said::Settled : Said::Finding;
}

// Whether the token's own account resolved `t`. GitHub names the resolver as a
// User, so what an App (a GitHub Actions token included) resolved reads back
// without one. The bot resolves with its settling reply: a thread whose resolver
// GitHub does not name was resolved by the bot when that reply stands after the
// finding's last appearance in it, whatever answers follow the reply. Any other
// resolution is a person's.
bool resolved_by_the_bot(const http::Client& client, const HostSettings& settings,
                         const ReviewThread& t, Viewer& viewer) {
  if (t.resolved_by) return viewer.is(t.resolved_by);
  switch (what_it_says({t.last_author, t.last_body}, settings, viewer)) {
    case Said::Settled:
      return true;
    case Said::Finding:
      return false;
    case Said::Other:
      break;
  }
  // Someone answered after the bot's last word: read back to it.
  Said last_word = Said::Other;
  walk_thread_back(client, settings, t.thread_id, [&](const ThreadComment& c) {
    last_word = what_it_says(c, settings, viewer);
    return last_word == Said::Other;
  });
  return last_word == Said::Settled;
}

// Makes the bot's thread `t` show the finding `c` it was paired with instead of a
// new thread: a thread the bot resolved is reopened (the finding is back; one a
// person resolved stays so, they dismissed that finding), and a thread whose first
// comment says otherwise (a rewording, another severity, another suggestion) gets
// it rewritten to the new finding. Throws when GitHub did not take the change;
// `wrote` is set once it took one.
void carry_in_thread(const http::Client& client, const HostSettings& settings, const PrMeta& meta,
                     const ReviewThread& t, const InlineComment& c, const std::string& fp,
                     Viewer& viewer, bool& wrote) {
  if (t.is_resolved) {
    if (!resolved_by_the_bot(client, settings, t, viewer)) return;
    graphql(client, settings, kUnresolveMutation, Sorted{{"tid", t.thread_id}});
    wrote = true;
  }
  if (t.fingerprint == fp) return;
  const std::string text = append_fingerprint_marker(settings.comment_marker, c, fp);
  if (t.body == text) return;
  if (t.comment_id == 0) throw Error("GitHub sent no id for the thread's first comment");
  const std::string operation = "GitHub updateReviewComment";
  auto resp = host_send(client, settings,
                        json_request(http::Method::Patch,
                                     fmt::format("{}/repos/{}/pulls/comments/{}",
                                                 settings.github_api_base, meta.repo, t.comment_id),
                                     settings, Sorted{{"body", text}}),
                        operation);
  if (!resp.success()) throw refused(operation, resp, kShortBodyChars);
  wrote = true;
}

// Posts `post`'s comments on commit `head`, each paired with a thread of the bot
// where one still stands for it; settles the threads left without a finding where
// `post` tells they are gone. Its threads are listed whole or it throws, having
// written nothing: a new thread could repeat one that went unread.
InlineOutcome post_inline_review(const http::Client& client, const HostSettings& settings,
                                 const PrMeta& meta, std::string_view head, const ReviewPost& post,
                                 Viewer& viewer) {
  const auto [owner, name] = split_owner_name(meta.repo);
  auto threads =
      list_own_review_threads(client, settings, owner, name, meta.pr, viewer, /*whole=*/true);

  std::vector<Shown> shown_threads, comments, listed;
  for (const auto& t : threads) shown_threads.push_back(shown_thread(settings.comment_marker, t));
  for (const auto& c : post.comments) comments.push_back(shown_comment(c));
  for (const auto& f : post.listed) listed.push_back(shown_listed(f));
  const Pairing pairing = pair_with_threads(shown_threads, comments, listed);

  InlineOutcome out;
  // A thread paired with a finding, inline or in the summary's list, still
  // stands for it; every other one may be gone.
  std::vector<bool> flagged(threads.size(), false);
  for (size_t e = 0; e < listed.size(); ++e) {
    const auto i = pairing.listed[e];
    if (!i) continue;
    flagged[*i] = true;
    // A thread of the same finding shows it already; one paired by a rewording of
    // its claim is made to show what the summary now lists.
    if (listed[e].identity == shown_threads[*i].identity) continue;
    const ListedFinding& f = post.listed[e];
    const InlineComment as_inline{f.path, f.line.value_or(0), std::nullopt, f.body};
    try {
      carry_in_thread(client, settings, meta, threads[*i], as_inline, *listed[e].fingerprint,
                      viewer, out.wrote);
    } catch (const IdentityUnknown&) {
      throw;
    } catch (const Error& err) {
      spdlog::warn(
          "could not show the listed finding on {}:{} in its earlier thread ({}); the summary "
          "lists it",
          text::one_line(f.path), as_inline.line, err.full());
    }
  }
  Unmatched unmatched;
  for (size_t e = 0; e < comments.size(); ++e) {
    const std::string& fp = *comments[e].fingerprint;
    if (const auto i = pairing.comments[e]) {
      flagged[*i] = true;
      try {
        carry_in_thread(client, settings, meta, threads[*i], post.comments[e], fp, viewer,
                        out.wrote);
      } catch (const IdentityUnknown&) {
        throw;
      } catch (const Error& err) {
        // The finding then shows nowhere inline.
        spdlog::warn(
            "could not carry the finding on {}:{} in its earlier thread ({}); not confirmed",
            text::one_line(post.comments[e].path), post.comments[e].line, err.full());
        ++out.not_confirmed;
      }
    } else {
      unmatched.comments.push_back(post.comments[e]);
      unmatched.fingerprints.push_back(fp);
    }
  }

  if (!unmatched.comments.empty()) {
    const size_t n = unmatched.comments.size();
    auto req = json_request(
        http::Method::Post,
        fmt::format("{}/repos/{}/pulls/{}/reviews", settings.github_api_base, meta.repo, meta.pr),
        settings,
        batched_review_payload(settings.comment_marker, head, unmatched.comments,
                               unmatched.fingerprints));
    std::optional<Error> unknown;
    try {
      auto resp = host_send(client, settings, req, "GitHub createReview");
      switch (classify_review_status(resp.status)) {
        case ReviewStatus::Posted:
          out.wrote = true;
          break;
        case ReviewStatus::Refused: {
          spdlog::warn(
              "GitHub refused the batched review for {}#{} ({}); posting {} comment(s) "
              "individually",
              meta.repo, meta.pr,
              fmt::format("{}: {}", http::status_text(resp.status),
                          body_head(resp, text::kQuoteChars)),
              n);
          bool cut_off = false;
          const size_t failed = post_individually(client, settings, meta, head, unmatched, cut_off);
          out.not_confirmed += failed;
          out.wrote |= failed < n;
          if (cut_off) return out;
          break;
        }
        case ReviewStatus::OutcomeUnknown:
          unknown = Error(
              fmt::format("GitHub batched review {} (outcome unknown, not reposting): {}",
                          http::status_text(resp.status), body_head(resp, text::kQuoteChars)));
          break;
      }
    } catch (const http::TransportError& e) {
      unknown = e;
    }
    if (unknown) {
      // The review may exist: posting again could duplicate every comment.
      spdlog::warn(
          "batched review outcome unknown for {}#{} ({}); dropping {} new finding(s) this round "
          "rather than risking duplicates",
          meta.repo, meta.pr, unknown->full(), n);
      out.not_confirmed += n;
    }
  }

  for (size_t i = 0; i < threads.size(); ++i) {
    const ReviewThread& t = threads[i];
    if (flagged[i] || t.is_resolved) continue;
    // Where the review did not read, nothing tells that a finding went away.
    if (!post.settles(t.path, t.line)) continue;
    if (t.original_commit && *t.original_commit == head) {
      spdlog::debug("{}: still on {}, so this round not flagging it is a miss, not a fix",
                    text::one_line(t.path), short_sha(head));
      continue;
    }
    if (!settle_thread(client, settings, meta, head, t)) continue;
    out.wrote = true;
    if (t.fingerprint) out.resolved.push_back(markdown::code_span(t.path));
  }
  return out;
}

}  // namespace

std::optional<std::string> post_review(const http::Client& client, const HostSettings& settings,
                                       const PrMeta& meta, const ReviewPost& post) {
  config::require_env(settings.github_token, "GH_TOKEN");
  Viewer viewer(client, settings, meta.repo, meta.pr);
  InlineOutcome inline_outcome;
  if (meta.head_sha) {
    // With no comments and nothing a review could tell, there is nothing to post or
    // settle.
    if (!post.comments.empty() || post.may_settle()) {
      try {
        inline_outcome = post_inline_review(client, settings, meta, *meta.head_sha, post, viewer);
      } catch (const IdentityUnknown&) {
        // Without the bot's own account no thread or summary can be told to be its own.
        throw;
      } catch (const Error& e) {
        // The threads could not all be listed: nothing of the step was sent.
        inline_outcome = {};
        inline_outcome.not_posted = post.comments.size();
        inline_outcome.why_not_posted = kEarlierUnread;
        spdlog::warn("inline reconcile failed for {}#{}: {}{}", meta.repo, meta.pr, e.full(),
                     post.comments.empty()
                         ? std::string()
                         : fmt::format("; {} inline comment(s) not posted, since an earlier one "
                                       "may be among the threads not read",
                                       post.comments.size()));
      }
    }
  } else if (!post.comments.empty()) {
    spdlog::warn("no head SHA for {}#{}; skipping inline comments", meta.repo, meta.pr);
    inline_outcome.not_posted = post.comments.size();
    inline_outcome.why_not_posted = kNoHeadCommit;
  }
  // The resolved paths are listed as far as the comment's room goes; the body
  // left room for the sections, so their counts always fit.
  const std::string not_confirmed =
      not_confirmed_section(inline_outcome.not_confirmed) +
      not_posted_section(inline_outcome.not_posted, inline_outcome.why_not_posted);
  const size_t used =
      text::char_count(signed_text(post.body + not_confirmed, settings.comment_marker));
  const std::string resolved =
      resolved_section(inline_outcome.resolved, kMaxBodyChars > used ? kMaxBodyChars - used : 0);
  const std::string text =
      signed_text(post.body + resolved + not_confirmed, settings.comment_marker);
  try {
    std::optional<uint64_t> id;
    try {
      id = find_summary_comment(client, settings, meta, viewer);
    } catch (const IdentityUnknown&) {
      throw;
    } catch (const Error& e) {
      // Without the whole listing, a summary posted now could be a second one.
      throw not_written("the summary", e);
    }
    return write_summary(client, settings, meta, id, text);
  } catch (const IdentityUnknown&) {
    throw;
  } catch (const Error& e) {
    if (inline_outcome.wrote) throw PostPartlyWritten(e);
    throw;
  }
}

}  // namespace zentrivo::providers::github
