// One post on a GitLab merge request: the client, the settings, the project and
// the bot's identity, with the request helpers the posting steps share (API
// headers and sorted JSON bodies, the paged listings, the own-item test, a
// positioned note POST that retries a refused range on one line). Used by
// gitlab_post and gitlab_drafts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/json_reader.hpp"
#include "diff/diff.hpp"
#include "http/client.hpp"
#include "providers/common.hpp"
#include "providers/gitlab_position.hpp"
#include "providers/settings.hpp"
#include "providers/types.hpp"

namespace zentrivo::providers::gitlab {

// Borrows the client and the settings for the length of one post.
struct MrSession {
  const http::Client& client;
  const HostSettings& settings;
  std::string repo;  // the project path
  uint64_t iid = 0;
  // The token's user on GitLab; while it is not known nothing counts as the bot's.
  std::optional<uint64_t> me;

  // The merge request's API address (gitlab::mr_url).
  std::string url() const;
  // "{url()}/discussions/{discussion}/notes/{note}" with the discussion id, which
  // GitLab sent, as one segment (host_segment); none, after a warning, when it
  // cannot be one.
  std::optional<std::string> discussion_note_url(std::string_view discussion, uint64_t note) const;
  // One exchange with the API headers under the host limits (host_send, which names
  // `operation` on a limit's failure); `body`, when given, goes as compact JSON.
  http::Response send(http::Method method, std::string url, std::string_view operation,
                      const json::Sorted* body = nullptr) const;
  // The bot's own item: the text carries the signature and `author` is the bot's
  // id. A signature pasted by someone else is not enough: the bot's writes must
  // never be redirected onto another user's comment.
  bool owns(std::string_view text, std::optional<uint64_t> author) const;
};

// GET "{GITLAB_API_BASE}/user": the id of the token's user. Any failure (a refusal,
// an answer without an id) throws IdentityUnknown.
uint64_t current_user(const http::Client& client, const HostSettings& settings,
                      std::string_view repo, uint64_t iid);

inline constexpr size_t kPerPage = 100;

// How many entries a listing's pages held, and how many of those its overfull
// pages passed over unread.
struct Listed {
  uint64_t held = 0;
  uint64_t passed_over = 0;
};

// GETs "{base}?per_page=100&page={n}" for n = 1, 2, ... through `pager` (made for
// 100 a page, at most the page cap) until a page holds fewer than 100 entries and
// GitLab names no page after it. Each page is a JSON array whose first elements (as
// many as the page asked for) are read with `read_item` and handed to `keep` with
// whether the listing is looking back, as each is read, so the listing holds only
// what `keep` takes of them; the rest are read and passed over. After each page
// `found(looking back)` says whether the listing has what it looks for, which ends
// it; one that read more than one page without it reads them again from the last
// back (Pager::look_back), a deletion between its pages having perhaps moved an
// entry onto a page already read. A refused page throws "{label} {status}: {body
// cut to body_chars}".
template <class Read, class Keep, class Found>
Listed list_pages(const MrSession& s, Pager& pager, const std::string& base, std::string_view label,
                  size_t body_chars, Read&& read_item, Keep&& keep, Found&& found) {
  Listed listed;
  for (;;) {
    pager.next_page();
    const bool back = pager.looking_back();
    const auto [held, next] = pager.read([&] {
      auto resp = s.send(http::Method::Get,
                         base + "?per_page=" + std::to_string(pager.size()) +
                             "&page=" + std::to_string(pager.page()),
                         label);
      if (!resp.success()) throw refused(label, resp, body_chars);
      const uint64_t held = decode_body(resp.body, [&](json::JsonReader& r) {
        return json::read_list_each(r, pager.size(), read_item,
                                    [&](auto&& item) { keep(std::move(item), back); });
      });
      return std::pair(held, next_page_named(resp));
    });
    listed.held += held;
    if (held > pager.size()) listed.passed_over += held - pager.size();
    // Found on this page, the listing needs no more of the host's word.
    if (found(back) && !back) return listed;
    if (pager.more(held, next)) continue;
    if (back || pager.pages_read() < 2) return listed;
    pager.look_back();
  }
}

// What a positioned note POST is called in its warnings.
struct NoteKind {
  std::string_view text_key;  // "note" for a draft note, "body" for a discussion
  std::string_view noun;      // "draft note" / "comment"
  std::string_view verb;      // "staging" / "posting"
};

// POSTs {text_key: signed comment body, "position": ...} to `url`. When GitLab
// refuses a position with a line range, warns and posts once more on one line.
// Gives the last answer; a transport failure throws.
http::Response post_positioned(const MrSession& s, const std::string& url, const NoteKind& kind,
                               const DiffRefs& refs, const InlineComment& comment,
                               const diff::LinePairs* pairs);

}  // namespace zentrivo::providers::gitlab
