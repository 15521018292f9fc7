#include "providers/gitlab_drafts.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <optional>
#include <set>

#include "providers/common.hpp"

namespace zentrivo::providers::gitlab {

namespace {

std::string drafts_url(const MrSession& s) {
  return s.url() + "/draft_notes";
}

std::optional<uint64_t> unsigned_member(const json::Ordered& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  const int64_t n = it->get<int64_t>();
  return n < 0 ? std::nullopt : std::optional<uint64_t>(static_cast<uint64_t>(n));
}

// Tries to leave no own draft behind; the caller is already failing with a
// better error than whatever this one meets.
void clean_up(const MrSession& s) {
  try {
    delete_own_draft_notes(s);
  } catch (const Error& e) {
    spdlog::debug("draft clean-up on {}!{} failed: {}", s.repo, s.iid, e.full());
  }
}

// A listed draft as a generic value holding only the members the partition reads,
// each as a scalar (a list or an object there comes back empty, of its kind), and
// null when it holds none of them: it counts as another's either way, and a page
// may list millions. A member given twice keeps its last value, as in a parsed
// document.
json::Ordered read_draft(json::JsonReader& r) {
  if (r.peek() != '{') return r.read_scalar();
  json::Ordered d;
  r.begin_object("a map");
  std::string key;
  while (r.next_key(key)) {
    if (key == "note" || key == "id" || key == "author_id") {
      d[key] = r.read_scalar();
    } else {
      r.skip_value();
    }
  }
  return d;
}

}  // namespace

std::optional<uint64_t> own_draft(const MrSession& s, const json::Ordered& d) {
  if (!d.is_object()) return std::nullopt;
  auto note = d.find("note");
  if (note == d.end() || !note->is_string()) return std::nullopt;
  auto id = unsigned_member(d, "id");
  if (!id || !s.owns(note->get_ref<const std::string&>(), unsigned_member(d, "author_id")))
    return std::nullopt;
  return id;
}

DraftPartition list_draft_notes(const MrSession& s) {
  DraftPartition p;
  std::set<uint64_t> own;     // a draft met again when the listing looks back
  size_t others[2] = {0, 0};  // each look's count; the larger stands
  Pager pager(s.settings, "GitLab list draft_notes", kPerPage);
  // An entry of any shape must count as someone else's, not fail the listing.
  const Listed listed = list_pages(
      s, pager, drafts_url(s), "GitLab list draft_notes", kShortBodyChars, read_draft,
      [&](json::Ordered&& d, bool back) {
        if (auto id = own_draft(s, d)) {
          if (own.insert(*id).second) p.own.push_back(*id);
        } else {
          ++others[back];
        }
      },
      [](bool) { return false; });
  p.others = std::max(others[0], others[1]) + listed.passed_over;
  p.whole = listed.passed_over == 0;
  return p;
}

bool delete_own_draft_notes(const MrSession& s) {
  DraftPartition p = list_draft_notes(s);
  for (uint64_t id : p.own) {
    auto resp = s.send(http::Method::Delete, fmt::format("{}/{}", drafts_url(s), id),
                       "GitLab delete draft_note");
    if (!resp.success()) {
      throw Error(
          fmt::format("GitLab delete draft_note {}: {}", id, http::status_text(resp.status)));
    }
  }
  if (p.others != 0) {
    spdlog::info(
        "{} draft note(s) on {}!{} are not ours; posting individually so bulk_publish cannot "
        "publish them",
        p.others, s.repo, s.iid);
  }
  return p.others == 0;
}

void stage_draft_note(const MrSession& s, const DiffRefs& refs, const InlineComment& comment,
                      const diff::LinePairs* pairs) {
  static constexpr NoteKind kDraft{"note", "draft note", "staging"};
  auto resp = post_positioned(s, drafts_url(s), kDraft, refs, comment, pairs);
  if (!resp.success()) {
    throw Error(fmt::format("GitLab draft_note {} on {}:{}: {}", http::status_text(resp.status),
                            comment.path, comment.line, body_head(resp, kShortBodyChars)));
  }
}

void bulk_publish(const MrSession& s) {
  auto resp = s.send(http::Method::Post, drafts_url(s) + "/bulk_publish", "GitLab bulk_publish");
  if (!resp.success()) throw refused("GitLab bulk_publish", resp, kShortBodyChars);
}

void post_batched_review(const MrSession& s, const std::vector<InlineComment>& comments,
                         const DiffRefs& refs, const diff::LinePairs* pairs) {
  // Leftovers of an earlier failed run would be published twice.
  if (!delete_own_draft_notes(s)) throw Error("draft notes from another author are pending");
  for (const auto& c : comments) {
    try {
      stage_draft_note(s, refs, c, pairs);
    } catch (const Error&) {
      clean_up(s);
      throw;
    }
  }
  // When this listing fails the staged drafts stay pending; the next run's first
  // step deletes them before staging anything.
  if (list_draft_notes(s).others != 0) {
    clean_up(s);
    throw Error("draft notes from another author appeared while staging");
  }
  try {
    bulk_publish(s);
  } catch (const Error& e1) {
    // A publish can fail after GitLab turned the drafts into notes (a timeout on a
    // long batch): reposting then would double every comment.
    std::optional<DraftPartition> after;
    try {
      after = list_draft_notes(s);
    } catch (const Error&) {
    }
    if (after && after->whole && after->own.empty()) {
      spdlog::warn(
          "GitLab bulk_publish for {}!{} reported an error ({}) but our drafts are gone; "
          "treating the review as published",
          s.repo, s.iid, e1.full());
      return;
    }
    // Not knowing whether the drafts went out, the comments are not posted again;
    // drafts still pending are deleted by the next run's first step.
    if (!after || !after->whole) throw PublishUnknown(e1);
    clean_up(s);
    throw;
  }
}

}  // namespace zentrivo::providers::gitlab
