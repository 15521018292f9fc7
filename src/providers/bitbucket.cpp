/*
 * Reads pull request details, diffs, files and build statuses from Bitbucket's REST API, and
 * decodes comment, account and creation replies handed in as text. The fetching functions share
 * one path: build the URL from the configured base, add a basic-auth header, send through
 * host_send and throw on a refused reply. Two cases are softer: build statuses only log a warning,
 * and a file answered with 404 reads as nullopt. The PrMeta from get_meta feeds base_ref, whose
 * result suits get_file_contents as its ref. Nothing is kept between calls.
 */
#include "providers/bitbucket.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include <limits>

#include "core/text.hpp"
#include "providers/common.hpp"

namespace zentrivo::providers::bitbucket {

namespace {

using json::JsonReader;

// Serves both as the page size asked of the host and as the limit given to the list reader, so the
// two stay equal.
constexpr size_t kStatusesPerPage = 50;

// The parts of a pull request reply that get_meta uses. A value stays empty when it, or an object
// on the way to it, is missing or null.
struct Pr {
  std::optional<std::string> title, description, branch_name, destination_hash, commit_hash;
};

// Reads an object holding one optional member `field`, handing its value to
// `inner`; members other than `field` are ignored.
template <class F>
void read_one_member(JsonReader& r, std::string_view type, std::string_view field, F&& inner) {
  Members m(r, type);
  std::string key;
  while (m.next(key)) {
    if (key == field) {
      m.known(key);
      // The callback has to read the value itself, because nothing here skips it afterwards.
      inner();
    } else {
      m.skip();
    }
  }
}

// The same for an optional object, which null leaves empty.
template <class F>
void read_chain(JsonReader& r, std::string_view type, std::string_view field, F&& inner) {
  // The callback does not run for null, so whatever it would have assigned keeps its earlier
  // value.
  if (r.take_null()) return;
  read_one_member(r, type, field, std::forward<F>(inner));
}

Pr read_pr(JsonReader& r) {
  Pr pr;
  Members m(r, "struct Pr");
  std::string key;
  while (m.next(key)) {
    if (key == "title" || key == "description") {
      m.known(key);
      (key == "title" ? pr.title : pr.description) = r.read_optional_string();
    } else if (key == "destination") {
      m.known(key);
      if (r.take_null()) continue;
      // Two members are wanted from this object, so it is walked by hand; read_chain can pick out
      // only one.
      Members d(r, "struct Destination");
      std::string k;
      while (d.next(k)) {
        if (k == "branch") {
          d.known(k);
          read_chain(r, "struct Branch", "name",
                     [&] { pr.branch_name = r.read_optional_string(); });
        } else if (k == "commit") {
          d.known(k);
          read_chain(r, "struct Commit", "hash",
                     [&] { pr.destination_hash = r.read_optional_string(); });
        } else {
          d.skip();
        }
      }
    } else if (key == "source") {
      m.known(key);
      read_chain(r, "struct Source", "commit", [&] {
        read_chain(r, "struct Commit", "hash", [&] { pr.commit_hash = r.read_optional_string(); });
      });
    } else {
      m.skip();
    }
  }
  return pr;
}

Status read_status(JsonReader& r) {
  Status s;
  read_text_members(r, "struct Status", {{"key", &s.key}, {"name", &s.name}, {"state", &s.state}});
  return s;
}

// A missing or null list leaves the result empty, which build_statuses treats as having no
// statuses. The comments page is stricter and requires its list.
json::ListHead<Status> read_statuses_page(JsonReader& r) {
  json::ListHead<Status> statuses;
  Members m(r, "struct Page");
  std::string key;
  while (m.next(key)) {
    if (key != "values") {
      m.skip();
      continue;
    }
    m.known(key);
    if (r.take_null()) continue;
    statuses = json::read_list_head(r, kStatusesPerPage, read_status);
  }
  return statuses;
}

Account read_account(JsonReader& r) {
  Account a;
  read_text_members(r, "struct Account", {{"uuid", &a.uuid}, {"account_id", &a.account_id}});
  return a;
}

Comment read_comment(JsonReader& r) {
  Comment c;
  Members m(r, "struct Comment");
  std::string key;
  while (m.next(key)) {
    if (key == "id") {
      m.known(key);
      // Read as a plain number, not an optional one, since the id is the one member a comment must
      // have.
      c.id = r.read_u64();
    } else if (key == "content") {
      m.known(key);
      read_chain(r, "struct Content", "raw", [&] { c.raw = r.read_optional_string(); });
    } else if (key == "inline") {
      m.known(key);
      if (r.take_null()) continue;
      // Where an old comment sits tells whether the review read there.
      Members in(r, "struct Inline");
      std::string k;
      while (in.next(k)) {
        if (k == "path") {
          in.known(k);
          c.inline_path = r.read_optional_string();
        } else if (k == "to") {
          in.known(k);
          c.inline_to = r.read_optional_u64(std::numeric_limits<uint64_t>::max(), "u64");
        } else {
          in.skip();
        }
      }
      // Set for an object, even one without a path or line, so inline_path and inline_to may still
      // be empty when this is true. A null "inline" has already gone on to the next member.
      c.is_inline = true;
    } else if (key == "user") {
      m.known(key);
      if (!r.take_null()) c.user = read_account(r);
    } else if (key == "deleted") {
      m.known(key);
      c.deleted = r.read_optional_bool();
    } else {
      m.skip();
    }
  }
  m.require("id");
  return c;
}

http::Request authed_get(std::string url, const std::string& auth) {
  auto req = http::Request::get(std::move(url));
  req.header("Authorization", auth);
  return req;
}

// Best effort: an Error from sending, a refused reply or decoding ends as a warning and nullopt,
// so get_meta still returns its other values. An empty list gives nullopt too, and the caller
// cannot tell the two apart.
std::optional<std::string> build_statuses(const http::Client& client, const HostSettings& settings,
                                          std::string_view repo, const std::string& hash,
                                          const std::string& auth) {
  // Only the first page is read.
  Pager pager("Bitbucket getStatuses", kStatusesPerPage, 1);
  try {
    pager.next_page();
    auto req = authed_get(fmt::format("{}/repositories/{}/commit/{}/statuses?pagelen={}",
                                      settings.bitbucket_api_base, repo, hash, kStatusesPerPage),
                          auth);
    req.header("Accept", "application/json");
    auto resp = host_send(client, settings, std::move(req), "Bitbucket getStatuses");
    // Caught below like the other errors, so a refusal here costs only the statuses.
    if (!resp.success()) throw refused("Bitbucket getStatuses", resp, kShortBodyChars);
    auto statuses = decode_body(resp.body, read_statuses_page);
    pager.full(statuses.held);
    if (statuses.empty()) return std::nullopt;
    return fmt::format("{}", fmt::join(status_lines(statuses), "\n"));
  } catch (const Error& e) {
    spdlog::warn("could not fetch build statuses for {}@{}: {}", repo, hash, e.full());
    return std::nullopt;
  }
}

}  // namespace

// Hands comments to `keep` as they are read instead of storing them, so the caller decides what
// stays in memory. The result carries only the list's count and the link to the next page.
CommentsRead decode_comments_page(std::string_view body, const std::function<void(Comment&&)>& keep,
                                  size_t most) {
  return decode_body(body, [&](JsonReader& r) {
    CommentsRead page;
    Members m(r, "struct Page");
    std::string key;
    while (m.next(key)) {
      if (key == "values") {
        m.known(key);
        page.held = json::read_list_each(r, most, read_comment, keep);
      } else if (key == "next") {
        m.known(key);
        page.next = r.read_optional_string();
      } else {
        m.skip();
      }
    }
    // A reply without the list is not taken for an empty last page.
    m.require("values");
    return page;
  });
}

// Collects the comments through the overload above, leaving `most` at its default.
CommentsPage decode_comments_page(std::string_view body) {
  CommentsPage page;
  const CommentsRead read =
      decode_comments_page(body, [&](Comment&& c) { page.values.push_back(std::move(c)); });
  page.values.held = read.held;
  page.next = read.next;
  return page;
}

// Follows links.html.href to the address of what was created. Any of the three may be missing or
// null, and the result is then nullopt.
std::optional<std::string> decode_created(std::string_view body) {
  return decode_body(body, [](JsonReader& r) {
    std::optional<std::string> href;
    read_one_member(r, "struct Created", "links", [&] {
      read_chain(r, "struct Links", "html", [&] {
        read_chain(r, "struct Html", "href", [&] { href = r.read_optional_string(); });
      });
    });
    return href;
  });
}

Account decode_account(std::string_view body) {
  return decode_body(body, read_account);
}

// One matching id is enough: equal account_id values match even when the uuids differ. An id
// missing on either side matches nothing, so two accounts without ids are not the same.
bool Account::same_as(const Account& other) const {
  return (uuid && other.uuid && *uuid == *other.uuid) ||
         (account_id && other.account_id && *account_id == *other.account_id);
}

std::string auth_header(const HostSettings& settings) {
  config::require_env(settings.bitbucket_email, "BB_EMAIL");
  config::require_env(settings.bitbucket_token, "BB_API_TOKEN");
  return http::basic_auth_value(settings.bitbucket_email, settings.bitbucket_token);
}

std::string pr_url(const HostSettings& settings, std::string_view repo, uint64_t pr) {
  return fmt::format("{}/repositories/{}/pullrequests/{}", settings.bitbucket_api_base, repo, pr);
}

CloneTarget clone_target(const HostSettings& settings, std::string_view repo) {
  config::require_env(settings.bitbucket_email, "BB_EMAIL");
  config::require_env(settings.bitbucket_token, "BB_API_TOKEN");
  // Git signs in with a fixed user name and the token, unlike the API calls, whose header pairs
  // the token with the email.
  return {fmt::format("https://bitbucket.org/{}.git", repo),
          CloneCredential{"x-bitbucket-api-token-auth", settings.bitbucket_token}};
}

std::vector<std::string> status_lines(const std::vector<Status>& statuses) {
  std::vector<std::string> lines;
  lines.reserve(statuses.size());
  for (const auto& s : statuses) {
    // Only absence moves on to the next choice, so an empty name is still used. A status with key
    // "ci-1" and neither name nor state gives "- ci-1: unknown".
    const std::string label = s.name ? *s.name : s.key ? *s.key : "(unnamed build)";
    lines.push_back(fmt::format("- {}: {}", label, s.state.value_or("unknown")));
  }
  return lines;
}

PrMeta get_meta(const http::Client& client, const HostSettings& settings, std::string_view repo,
                uint64_t pr) {
  const std::string auth = auth_header(settings);
  auto req = authed_get(pr_url(settings, repo, pr), auth);
  req.header("Accept", "application/json");
  auto resp = host_send(client, settings, std::move(req), "Bitbucket getMeta");
  if (!resp.success()) throw refused("Bitbucket getMeta", resp, text::kQuoteChars);
  Pr got = decode_body(resp.body, read_pr);
  PrMeta meta;
  meta.repo = std::string(repo);
  meta.pr = pr;
  meta.title = std::move(got.title);
  meta.body = std::move(got.description);
  meta.base_branch = std::move(got.branch_name);
  meta.base_commit = std::move(got.destination_hash);
  // The source commit names the commit in the statuses path and is the ref of every
  // file read at the head: anything but a commit id is no head at all.
  if (got.commit_hash && !got.commit_hash->empty() &&
      commit_is_id(repo, pr, "head commit", *got.commit_hash, /*abbreviated=*/true,
                   "nothing is read at it")) {
    // Statuses are fetched only for an accepted commit id. Otherwise both ci_status and head_sha
    // keep their defaults, while the title, body and base are still returned.
    if (settings.ci_status)
      meta.ci_status = build_statuses(client, settings, repo, *got.commit_hash, auth);
    // Moved only after the statuses are fetched, because that call reads the same string.
    meta.head_sha = std::move(got.commit_hash);
  }
  return meta;
}

PrDiff get_diff(const http::Client& client, const HostSettings& settings, std::string_view repo,
                uint64_t pr) {
  const std::string auth = auth_header(settings);
  auto resp = host_send(client, settings, authed_get(pr_url(settings, repo, pr) + "/diff", auth),
                        "Bitbucket getDiff", Answer::Text);
  if (!resp.success()) throw refused("Bitbucket getDiff", resp, text::kQuoteChars);
  return {std::move(resp.body)};
}

// Chooses the ref for reading files on the base side. "main" is returned as it is, while
// "release/1.2" holds a slash and is replaced by the destination commit, since the ref has to fit
// one path segment. Without a usable commit the result is nullopt.
std::optional<std::string> base_ref(const PrMeta& meta) {
  // A missing branch also returns here, as an empty optional, even when a base commit is known.
  if (!meta.base_branch || meta.base_branch->find('/') == std::string::npos)
    return meta.base_branch;
  if (!meta.base_commit) return std::nullopt;
  if (!commit_is_id(meta.repo, meta.pr, "destination commit", *meta.base_commit,
                    /*abbreviated=*/true, "the base branch's files are not read"))
    return std::nullopt;
  return meta.base_commit;
}

std::optional<std::string> get_file_contents(const http::Client& client,
                                             const HostSettings& settings, std::string_view repo,
                                             std::string_view ref, std::string_view path) {
  const std::string auth = auth_header(settings);
  // The ref (a branch or the source commit, both the host's) is one segment: a branch
  // name's "/" must not make the rest of it read as the file's path.
  auto resp = host_send(
      client, settings,
      authed_get(fmt::format("{}/repositories/{}/src/{}/{}", settings.bitbucket_api_base, repo,
                             host_segment("the ref", ref), percent_encode_path(path)),
                 auth),
      "Bitbucket getFileContents", Answer::Text);
  // Tested before the general check, so that a file absent at this ref is an ordinary result and
  // not an exception. Other refusals throw.
  if (resp.status == 404) return std::nullopt;
  if (!resp.success()) throw refused("Bitbucket getFileContents", resp, text::kQuoteChars);
  return resp.text();
}

}  // namespace zentrivo::providers::bitbucket
