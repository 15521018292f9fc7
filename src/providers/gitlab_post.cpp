#include "providers/gitlab_post.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <set>

#include "core/text.hpp"
#include "diff/diff.hpp"
#include "providers/common.hpp"
#include "providers/fingerprint.hpp"
#include "providers/gitlab.hpp"
#include "providers/gitlab_drafts.hpp"
#include "providers/gitlab_position.hpp"
#include "providers/gitlab_session.hpp"

namespace zentrivo::providers::gitlab {

namespace {

using json::JsonReader;

// Where a note attached to the diff sits: its file (the new side, else the old
// side) and its new-side line, as far as its position names them.
struct NotePlace {
  std::optional<std::string> path;
  std::optional<uint64_t> line;
};

// A merge-request note as listed. `author` is the author's id when GitLab gave one.
struct Note {
  uint64_t id = 0;
  std::optional<std::string> body;
  std::optional<NotePlace> position;  // present on notes attached to the diff
  std::optional<uint64_t> author;
};

// One of the bot's earlier inline notes that a post may settle.
struct OldNote {
  std::string discussion;
  uint64_t id = 0;
  std::string path;
};

// A note's "position", any JSON value, null or missing on a note not attached to
// the diff. Only the place it names is kept, read as a parsed value would be
// looked into: a member of another kind names nothing, and a member given twice
// keeps its last value.
std::optional<NotePlace> read_position(JsonReader& r) {
  if (r.take_null()) return std::nullopt;
  NotePlace place;
  if (r.peek() != '{') {
    r.skip_value();
    return place;
  }
  std::optional<std::string> new_path, old_path;
  r.begin_object("a map");
  std::string key;
  while (r.next_key(key)) {
    if (key != "new_path" && key != "old_path" && key != "new_line") {
      r.skip_value();
      continue;
    }
    const json::Ordered v = r.read_scalar();
    if (key == "new_line") {
      place.line = v.is_number_unsigned() ? std::optional(v.get<uint64_t>()) : std::nullopt;
    } else {
      (key == "new_path" ? new_path : old_path) =
          v.is_string() ? std::optional(v.get<std::string>()) : std::nullopt;
    }
  }
  place.path = new_path ? std::move(new_path) : std::move(old_path);
  return place;
}

Note read_note(JsonReader& r) {
  Note n;
  Members m(r, "struct Note");
  std::string key;
  while (m.next(key)) {
    if (key == "id") {
      m.known(key);
      n.id = r.read_u64();
    } else if (key == "body") {
      m.known(key);
      n.body = r.read_optional_string();
    } else if (key == "position") {
      m.known(key);
      n.position = read_position(r);
    } else if (key == "author") {
      m.known(key);
      if (r.take_null()) continue;
      Members a(r, "struct Author");
      std::string k;
      while (a.next(k)) {
        if (k != "id") {
          a.skip();
          continue;
        }
        a.known(k);
        n.author = r.read_optional_u64(std::numeric_limits<uint64_t>::max(), "u64");
      }
    } else {
      m.skip();
    }
  }
  m.require("id");
  return n;
}

// The bot's notes on the diff in one discussion that `post` settles. Each note is
// told apart as it is read (its author, its signature, where it sits): a
// discussion may hold millions of others', and nothing of them is kept.
std::vector<OldNote> read_discussion(JsonReader& r, const MrSession& s, const ReviewPost& post) {
  std::vector<OldNote> own;
  std::string id;
  Members m(r, "struct Discussion");
  std::string key;
  while (m.next(key)) {
    if (key == "id") {
      m.known(key);
      id = r.read_string();
    } else if (key == "notes") {
      m.known(key);
      if (r.take_null()) continue;
      r.begin_array("a sequence");
      while (r.next_element()) {
        Note n = read_note(r);
        if (!n.position || !n.body || !s.owns(*n.body, n.author)) continue;
        // Notes where the review did not read stay: nothing says they are settled.
        NotePlace& place = *n.position;
        if (place.path && post.settles(*place.path, place.line))
          own.push_back({{}, n.id, std::move(*place.path)});
      }
    } else {
      m.skip();
    }
  }
  m.require("id");
  for (auto& n : own) n.discussion = id;
  return own;
}

// GET the merge request for its "diff_refs".
DiffRefs get_diff_refs(const MrSession& s) {
  auto resp = s.send(http::Method::Get, s.url(), "GitLab getDiffRefs");
  if (!resp.success()) throw refused("GitLab getDiffRefs", resp, text::kQuoteChars);
  auto refs = decode_body(resp.body, [](JsonReader& r) {
    std::optional<DiffRefs> refs;
    Members m(r, "struct Mr");
    std::string key;
    while (m.next(key)) {
      if (key != "diff_refs") {
        m.skip();
        continue;
      }
      m.known(key);
      if (r.take_null()) continue;
      refs.emplace();
      read_text_members(r, "struct DiffRefs",
                        {{"base_sha", &refs->base_sha},
                         {"start_sha", &refs->start_sha},
                         {"head_sha", &refs->head_sha}});
    }
    return refs;
  });
  if (!refs) throw Error("GitLab MR has no diff_refs");
  return *refs;
}

// The bot's earlier inline notes that `post` may settle, in listing order. Throws
// ListingUnfinished when the listing passed discussions over: an earlier note may
// be among them.
std::vector<OldNote> own_inline_notes(const MrSession& s, const ReviewPost& post) {
  std::vector<OldNote> out;
  std::set<uint64_t> seen;  // a note met again when the listing looks back
  Pager pager(s.settings, "GitLab listDiscussions", kPerPage);
  list_pages(
      s, pager, s.url() + "/discussions", "GitLab listDiscussions", text::kQuoteChars,
      [&](JsonReader& r) { return read_discussion(r, s, post); },
      [&](std::vector<OldNote>&& own, bool) {
        for (auto& n : own) {
          if (seen.insert(n.id).second) out.push_back(std::move(n));
        }
      },
      [](bool) { return false; });
  pager.require_whole();
  return out;
}

// POST ".../discussions" for one comment. False when GitLab refused it (logged);
// a transport failure throws, since the comment's fate is then unknown.
bool post_discussion(const MrSession& s, const DiffRefs& refs, const InlineComment& comment,
                     const diff::LinePairs* pairs) {
  static constexpr NoteKind kDiscussion{"body", "comment", "posting"};
  auto resp = post_positioned(s, s.url() + "/discussions", kDiscussion, refs, comment, pairs);
  if (resp.success()) return true;
  spdlog::warn("GitLab inline comment failed ({}) on {}:{}: {}", http::status_text(resp.status),
               text::one_line(comment.path), comment.line, body_head(resp, kShortBodyChars));
  return false;
}

// What the inline step reports into the summary.
struct InlineOutcome {
  size_t not_confirmed = 0;         // comments GitLab did not confirm
  size_t not_posted = 0;            // comments never sent
  std::string_view why_not_posted;  // one of the texts of not_posted_section
  bool wrote = false;               // GitLab took one of the step's writes
};

// Posts the comments and settles the earlier inline notes on the reviewed paths,
// saying in `out` how it went, also when it throws.
void post_inline(const MrSession& s, const ReviewPost& post, InlineOutcome& out) {
  const auto& comments = post.comments;
  DiffRefs refs;
  if (!comments.empty()) {
    try {
      refs = get_diff_refs(s);
    } catch (const Error& e) {
      spdlog::warn("no diff_refs for {}!{} ({}); skipping inline comments", s.repo, s.iid,
                   e.full());
      out.not_posted = comments.size();
      out.why_not_posted = kNoDiffRefs;
      return;
    }
  }
  std::optional<diff::LinePairs> pairs;
  if (std::any_of(comments.begin(), comments.end(), [](const auto& c) { return c.start_line; })) {
    try {
      pairs = diff::line_pairs_by_file(get_diff(s.client, s.settings, s.repo, s.iid).text);
    } catch (const Error& e) {
      spdlog::warn("no diff for {}!{} line codes ({}); posting ranges on one line", s.repo, s.iid,
                   e.full());
    }
  }
  const diff::LinePairs* map = pairs ? &*pairs : nullptr;

  // Listed before posting, so the new notes are not among them; deleted after, so
  // a failure half-way leaves the earlier review standing. A listing that could not
  // finish may have missed an earlier note of a finding posted now: nothing is
  // posted or cleared then.
  std::vector<OldNote> old;
  try {
    old = own_inline_notes(s, post);
  } catch (const IdentityUnknown&) {
    throw;
  } catch (const Error& e) {
    spdlog::warn(
        "could not list the earlier notes of {}!{} to clear them ({}); leaving them in place{}",
        s.repo, s.iid, e.full(),
        comments.empty() ? std::string()
                         : fmt::format(", and {} inline comment(s) not posted, since an earlier "
                                       "one may be among the discussions not read",
                                       comments.size()));
    out.not_posted = comments.size();
    out.why_not_posted = kEarlierUnread;
    return;
  }

  std::set<std::string> unconfirmed_paths;
  if (!comments.empty()) {
    try {
      post_batched_review(s, comments, refs, map);
      out.wrote = true;
    } catch (const PublishUnknown& e) {
      // The drafts may have been published: posting them again could double each.
      spdlog::warn(
          "GitLab batched review for {}!{} may have been published ({}); not posting its {} "
          "comment(s) again",
          s.repo, s.iid, e.full(), comments.size());
      out.not_confirmed = comments.size();
      out.wrote = true;  // the drafts were staged, whatever became of them
      for (const auto& c : comments) unconfirmed_paths.insert(c.path);
    } catch (const Error& e) {
      spdlog::warn(
          "GitLab batched review failed for {}!{} ({}); posting {} comment(s) individually", s.repo,
          s.iid, e.full(), comments.size());
      for (const auto& c : comments) {
        if (post_discussion(s, refs, c, map)) {
          out.wrote = true;
        } else {
          ++out.not_confirmed;
          unconfirmed_paths.insert(c.path);
        }
      }
    }
  }

  for (const auto& n : old) {
    // A refused comment may be still standing only as its earlier note.
    if (unconfirmed_paths.count(n.path)) continue;
    const auto url = s.discussion_note_url(n.discussion, n.id);
    if (!url) continue;
    try {
      if (s.send(http::Method::Delete, *url, "GitLab deleteNote").success()) out.wrote = true;
    } catch (const Error&) {
      // A note left behind is deleted by the next review of its file.
    }
  }
}

// The summary: the id of the first own note that is not attached to the diff.
// Every note is told apart as it is read; nothing of the others' is kept. Throws
// ListingUnfinished when the listing passed notes over without finding it.
std::optional<uint64_t> find_own_summary_note(const MrSession& s) {
  std::optional<uint64_t> found, on_page;
  Pager pager(s.settings, "GitLab listNotes", kPerPage);
  list_pages(
      s, pager, s.url() + "/notes", "GitLab listNotes", text::kQuoteChars, read_note,
      [&](Note&& n, bool back) {
        if (n.position || !n.body || !s.owns(*n.body, n.author)) return;
        if (!back && !found) found = n.id;
        if (back && !on_page) on_page = n.id;
      },
      [&](bool back) {
        // Looking back, a page nearer the first holds the earlier note.
        if (back && on_page) found = on_page;
        on_page.reset();
        return found.has_value();
      });
  if (!found) pager.require_whole();
  return found;
}

std::optional<std::string> upsert_summary_note(const MrSession& s, const std::string& text) {
  std::optional<uint64_t> mine;
  try {
    mine = find_own_summary_note(s);
  } catch (const IdentityUnknown&) {
    throw;
  } catch (const Error& e) {
    // Without the whole listing, a summary posted now could be a second one.
    throw not_written("the summary", e);
  }
  json::Sorted body = {{"body", text}};
  const std::string operation = mine ? "GitLab updateNote" : "GitLab postNote";
  auto resp =
      mine ? s.send(http::Method::Put, fmt::format("{}/notes/{}", s.url(), *mine), operation, &body)
           : s.send(http::Method::Post, s.url() + "/notes", operation, &body);
  if (!resp.success()) throw refused(operation, resp, text::kQuoteChars);
  return decode_body(resp.body, [](JsonReader& r) {
    std::optional<std::string> url;
    read_text_members(r, "struct SavedNote", {{"web_url", &url}});
    return url;
  });
}

}  // namespace

std::optional<std::string> post_review(const http::Client& client, const HostSettings& settings,
                                       const PrMeta& meta, const ReviewPost& post) {
  config::require_env(settings.gitlab_token, "GITLAB_TOKEN");
  MrSession s{client, settings, meta.repo, meta.pr, std::nullopt};
  // Asked once: every update and delete below checks its item's author against it.
  s.me = current_user(client, settings, meta.repo, meta.pr);
  InlineOutcome inline_outcome;
  try {
    if (!post.comments.empty() || post.may_settle()) post_inline(s, post, inline_outcome);
    return upsert_summary_note(
        s, signed_text(
               post.body + not_confirmed_section(inline_outcome.not_confirmed) +
                   not_posted_section(inline_outcome.not_posted, inline_outcome.why_not_posted),
               settings.comment_marker));
  } catch (const IdentityUnknown&) {
    throw;
  } catch (const Error& e) {
    if (inline_outcome.wrote) throw PostPartlyWritten(e);
    throw;
  }
}

}  // namespace zentrivo::providers::gitlab
