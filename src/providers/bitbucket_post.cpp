#include "providers/bitbucket_post.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <set>

#include "core/text.hpp"
#include "providers/bitbucket.hpp"
#include "providers/common.hpp"
#include "providers/fingerprint.hpp"

namespace zentrivo::providers::bitbucket {

namespace {

http::Request authed(http::Method method, std::string url, const std::string& auth) {
  auto req = http::Request::make(method, std::move(url));
  req.header("Authorization", auth);
  return req;
}

// GET "{api}/user": whom the credential belongs to. Throws IdentityUnknown when
// Bitbucket does not say (a refusal, no uuid and no account_id, or empty ones).
Account whoami(const http::Client& client, const HostSettings& settings, const std::string& auth) {
  try {
    auto resp = host_send(client, settings,
                          authed(http::Method::Get, settings.bitbucket_api_base + "/user", auth),
                          "Bitbucket getUser");
    if (!resp.success()) throw refused("Bitbucket getUser", resp, kShortBodyChars);
    const Account named = decode_account(resp.body);
    // An empty id would match every comment whose author carries an empty one.
    Account me;
    if (named.uuid && !named.uuid->empty()) me.uuid = named.uuid;
    if (named.account_id && !named.account_id->empty()) me.account_id = named.account_id;
    if (!me.uuid && !me.account_id) throw Error("the answer names no uuid or account_id");
    return me;
  } catch (const Error& e) {
    throw IdentityUnknown("could not tell which Bitbucket account posts", e);
  }
}

// The account posting, asked on first need: only when a signed comment is there to
// tell apart, and before anything is written.
class Poster {
 public:
  Poster(const http::Client& client, const HostSettings& settings, const std::string& auth)
      : client_(client), settings_(settings), auth_(auth) {}
  // Anyone can paste the signature into a comment: it is the bot's only when its
  // author is the account posting.
  bool wrote(const std::optional<Account>& author) {
    if (!me_) me_ = whoami(client_, settings_, auth_);
    return author && me_->same_as(*author);
  }

 private:
  const http::Client& client_;
  const HostSettings& settings_;
  const std::string& auth_;
  std::optional<Account> me_;
};

// The bot's own comments that a post writes to: its summary (the first own
// top-level comment) and its inline comments where the post settles them, in
// listing order; and, when the listing could not finish, why: an own comment may
// be among those it did not read.
struct OwnComments {
  std::optional<uint64_t> summary;
  struct Inline {
    uint64_t id = 0;
    std::string path;
  };
  std::vector<Inline> inline_comments;
  std::optional<Error> unfinished;
};

// GET "{pr}/comments?pagelen=100", then every page's `next`. A `next` address comes
// from the answer, so it is resolved as a redirect from the first page would be, and
// followed only when it names the same listing (origin and path; the query is the
// host's): the credential, and the deletes of the ids it lists, stay with this
// pull request's comments. Each comment is told apart as it is read: of the others'
// nothing is kept. Bitbucket numbers its pages ("page", "pagelen"): a page over the
// answer cap is asked for again by number with fewer comments. A deleted comment
// keeps its place in the listing (marked `deleted`), so no deletion between pages
// moves another onto a page already read. A listing that stops (a refused page,
// the page cap, an address repeated, a page that passed comments over) ends with
// what it read and why it stopped.
OwnComments list_own(const http::Client& client, const HostSettings& settings,
                     const std::string& pr, const std::string& auth, const ReviewPost& post,
                     Poster& poster) {
  OwnComments own;
  const std::string first = fmt::format("{}/comments?pagelen={}", pr, kCommentsPerPage);
  std::optional<std::string> next;
  Pager pager(settings, "Bitbucket listComments", kCommentsPerPage);
  try {
    do {
      pager.next_page();
      auto req = authed(http::Method::Get, first, auth);
      if (next) {
        try {
          http::follow_redirect(req, 307, *next);
        } catch (const Error& e) {
          throw Error(
              fmt::format("Bitbucket listComments: unusable next page address: {}", e.what()));
        }
        if (!http::same_resource(first, req.url))
          throw Error(
              "Bitbucket listComments: the next page address is not a page of this pull "
              "request's comments");
        pager.stand_at(query_number(req.url, "page"), query_number(req.url, "pagelen"));
      }
      // A page that names an address already read would be read again without end.
      if (!pager.fresh(req.url))
        throw Error("Bitbucket listComments: the next page address repeats an earlier page");
      next.reset();
      bool as_named = true;
      CommentsRead page = pager.read([&] {
        // Asked again smaller, the page is asked for by its number.
        const std::string url = as_named ? req.url
                                         : fmt::format("{}/comments?pagelen={}&page={}", pr,
                                                       pager.size(), pager.page());
        as_named = false;
        auto resp = host_send(client, settings, authed(http::Method::Get, url, auth),
                              "Bitbucket listComments");
        if (!resp.success()) throw refused("Bitbucket listComments", resp, text::kQuoteChars);
        return decode_comments_page(
            resp.body,
            [&](Comment&& c) {
              if (c.deleted.value_or(false) || !c.raw ||
                  !is_own_comment(settings.comment_marker, *c.raw))
                return;
              if (c.is_inline) {
                // Where the review did not read, nothing says the comment is settled.
                if (!c.inline_path || !post.settles(*c.inline_path, c.inline_to)) return;
              } else if (own.summary) {
                return;
              }
              if (!poster.wrote(c.user)) return;
              if (c.is_inline) {
                own.inline_comments.push_back({c.id, std::move(*c.inline_path)});
              } else {
                own.summary = c.id;
              }
            },
            pager.size());
      });
      pager.full(page.held);
      next = std::move(page.next);
    } while (next);
    pager.require_whole();
  } catch (const IdentityUnknown&) {
    throw;
  } catch (const Error& e) {
    own.unfinished = e;
  }
  return own;
}

// Writes the summary with `req` (PUT or POST); a refusal becomes
// "Bitbucket {label} {status}: {body}".
std::optional<std::string> write_summary(const http::Client& client, const HostSettings& settings,
                                         http::Request req, std::string_view label,
                                         const std::string& text) {
  req.json_body(json::compact(json::Sorted{{"content", {{"raw", text}}}}));
  const std::string operation = fmt::format("Bitbucket {}", label);
  auto resp = host_send(client, settings, std::move(req), operation);
  if (!resp.success()) throw refused(operation, resp, text::kQuoteChars);
  return decode_created(resp.body);
}

}  // namespace

std::optional<std::string> post_review(const http::Client& client, const HostSettings& settings,
                                       const PrMeta& meta, const ReviewPost& post) {
  const std::string auth = auth_header(settings);
  const std::string pr = pr_url(settings, meta.repo, meta.pr);
  const std::string& signature = settings.comment_marker;

  Poster poster(client, settings, auth);
  const OwnComments own = list_own(client, settings, pr, auth, post, poster);
  // Without the whole listing, a summary posted now could be a second one.
  if (own.unfinished && !own.summary) throw not_written("the summary", *own.unfinished);

  // New comments go up before the old ones come down, so a failure half-way
  // leaves the earlier review in place. A listing that could not finish may have
  // missed an earlier comment of a finding posted now: none is posted or cleared.
  size_t not_confirmed = 0, not_posted = 0;
  bool wrote = false;
  if (own.unfinished) {
    not_posted = post.comments.size();
    spdlog::warn("{}{}", own.unfinished->full(),
                 not_posted == 0
                     ? std::string()
                     : fmt::format("; {} inline comment(s) not posted, since an earlier one may "
                                   "be among the comments not read",
                                   not_posted));
  }
  std::set<std::string> unconfirmed_paths;
  try {
    for (const auto& c : post.comments) {
      if (own.unfinished) break;
      auto req = authed(http::Method::Post, pr + "/comments", auth);
      req.json_body(
          json::compact(json::Sorted{{"content", {{"raw", signed_text(c.body, signature)}}},
                                     {"inline", {{"path", c.path}, {"to", c.line}}}}));
      auto resp = host_send(client, settings, std::move(req), "Bitbucket createComment");
      if (resp.success()) {
        wrote = true;
        continue;
      }
      ++not_confirmed;
      unconfirmed_paths.insert(c.path);
      spdlog::warn("Bitbucket inline comment failed ({}) on {}:{}: {}",
                   http::status_text(resp.status), text::one_line(c.path), c.line,
                   body_head(resp, kShortBodyChars));
    }

    for (const auto& c : own.inline_comments) {
      // Kept when nothing new went up, and where a refused comment may be still
      // standing only as its earlier comment.
      if (own.unfinished || unconfirmed_paths.count(c.path)) continue;
      // A comment that will not go away is only clutter; the review goes on.
      try {
        if (host_send(client, settings,
                      authed(http::Method::Delete, fmt::format("{}/comments/{}", pr, c.id), auth),
                      "Bitbucket deleteComment")
                .success())
          wrote = true;
      } catch (const http::TransportError&) {
      }
    }

    const std::string text = signed_text(post.body + not_confirmed_section(not_confirmed) +
                                             not_posted_section(not_posted, kEarlierUnread),
                                         signature);
    if (own.summary) {
      return write_summary(
          client, settings,
          authed(http::Method::Put, fmt::format("{}/comments/{}", pr, *own.summary), auth),
          "updateComment", text);
    }
    return write_summary(client, settings, authed(http::Method::Post, pr + "/comments", auth),
                         "postComment", text);
  } catch (const Error& e) {
    if (wrote) throw PostPartlyWritten(e);
    throw;
  }
}

}  // namespace zentrivo::providers::bitbucket
