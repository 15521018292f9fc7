// Bitbucket Cloud 2.0 client: pull-request metadata with the source commit's
// build statuses, the unified diff, file contents at a ref, and the clone address,
// authenticated with the e-mail and API token. Called through providers/mod.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_reader.hpp"
#include "http/client.hpp"
#include "providers/settings.hpp"
#include "providers/types.hpp"

namespace zentrivo::providers::bitbucket {

// The longest comment text posted to Bitbucket, in characters. Bitbucket Cloud
// publishes no limit on a comment's text, so the program keeps to one of its own,
// half of GitHub's: a long review still fits, and it does not rest on a limit the
// host does not state.
inline constexpr size_t kMaxCommentChars = 32768;

// "Basic {base64(BB_EMAIL:BB_API_TOKEN)}"; throws naming BB_EMAIL, then BB_API_TOKEN,
// when empty.
std::string auth_header(const HostSettings& settings);
// "{API root}/repositories/{repo}/pullrequests/{pr}"
std::string pr_url(const HostSettings& settings, std::string_view repo, uint64_t pr);
// "https://bitbucket.org/{repo}.git" (Bitbucket Cloud has one host) with the API
// token as the "x-bitbucket-api-token-auth" credential; throws naming BB_EMAIL,
// then BB_API_TOKEN, when empty.
CloneTarget clone_target(const HostSettings& settings, std::string_view repo);

struct Status {
  std::optional<std::string> key, name, state;
};
// "- {name, else key, else (unnamed build)}: {state, else unknown}" per status.
std::vector<std::string> status_lines(const std::vector<Status>& statuses);

// A Bitbucket account as a comment's `user` or GET /user names it.
struct Account {
  std::optional<std::string> uuid, account_id;
  // Equal uuids, or equal account ids, where both sides carry one.
  bool same_as(const Account& other) const;
};

// One comment of a pull request, as the comments listing gives it.
struct Comment {
  uint64_t id = 0;
  std::optional<std::string> raw;          // content.raw
  bool is_inline = false;                  // an `inline` object was present
  std::optional<std::string> inline_path;  // inline.path
  std::optional<uint64_t> inline_to;       // inline.to: its new-side line, when it has one
  std::optional<Account> user;             // the author
  std::optional<bool> deleted;
};
// Comments asked for a page ("pagelen").
inline constexpr size_t kCommentsPerPage = 100;
// One page of the comments listing: `values` is required (its first
// kCommentsPerPage comments kept), `next` the absolute address of the following page.
struct CommentsPage {
  json::ListHead<Comment> values;
  std::optional<std::string> next;
};
CommentsPage decode_comments_page(std::string_view body);
// The same page read with each of its first `most` comments (the page's size)
// handed to `keep` as it is read, so a listing holds of a page only what `keep` takes; gives
// how many comments the page held and its `next`.
struct CommentsRead {
  uint64_t held = 0;
  std::optional<std::string> next;
};
CommentsRead decode_comments_page(std::string_view body, const std::function<void(Comment&&)>& keep,
                                  size_t most = kCommentsPerPage);
// links.html.href of the answer to writing a comment, when present.
std::optional<std::string> decode_created(std::string_view body);
// The answer of GET /user: the account the credential belongs to.
Account decode_account(std::string_view body);

// GET the pull request, then (with CI_STATUS on) the source commit's statuses.
// The source commit is the head revision, so it becomes `head_sha`; the destination
// branch and its commit become `base_branch` and `base_commit`.
PrMeta get_meta(const http::Client& client, const HostSettings& settings, std::string_view repo,
                uint64_t pr);
// GET ".../pullrequests/{pr}/diff".
PrDiff get_diff(const http::Client& client, const HostSettings& settings, std::string_view repo,
                uint64_t pr);
// Where the base branch's files are read: at its name, or, for a name holding "/",
// at the destination commit. Bitbucket Cloud takes the ref of ".../src/{ref}/" as
// one plain segment, so such a name is read neither raw (its first part would be
// the ref) nor encoded ("%2F" is not decoded). None when that commit is missing or
// no commit id (logged).
std::optional<std::string> base_ref(const PrMeta& meta);
// GET ".../src/{ref}/{path}": the text, or nullopt on 404.
std::optional<std::string> get_file_contents(const http::Client& client,
                                             const HostSettings& settings, std::string_view repo,
                                             std::string_view ref, std::string_view path);

}  // namespace zentrivo::providers::bitbucket
