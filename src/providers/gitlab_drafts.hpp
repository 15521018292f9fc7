// The batched GitLab review: every inline comment staged as a draft note, then all
// published with one bulk request. Bulk publish would publish every pending draft,
// so the review refuses to run beside other authors' drafts, checks again after
// staging, and deletes its own drafts whenever it gives up. Called by gitlab_post,
// which falls back to one discussion per comment when this fails.
#pragma once

#include <cstdint>
#include <vector>

#include "core/json.hpp"
#include "core/json_reader.hpp"
#include "diff/diff.hpp"
#include "providers/gitlab_position.hpp"
#include "providers/gitlab_session.hpp"
#include "providers/types.hpp"

namespace zentrivo::providers::gitlab {

// A draft listing split in two: the ids of the bot's own drafts, in listing order,
// and how many others there are; `whole` unless a page passed drafts over unread.
struct DraftPartition {
  std::vector<uint64_t> own;
  size_t others = 0;
  bool whole = true;
};

// GET ".../draft_notes", every page, partitioned as each draft is read: of a draft
// only what the partition reads ("note", "id", "author_id") is read, and of
// another's only its count is kept. A listing of several pages is read again from
// the last page back (a deletion between pages may have hidden a draft); a draft
// met twice counts once.
DraftPartition list_draft_notes(const MrSession& s);
// A listed draft's id when it is the bot's own: its "note" a string the session
// owns (author "author_id") and its "id" a non-negative integer. Every other draft
// counts as another's, and so do drafts a listing passed over (unread, so not known
// to be own).
std::optional<uint64_t> own_draft(const MrSession& s, const json::Ordered& d);
// Lists the drafts and DELETEs the own ones; true when no other draft was listed.
bool delete_own_draft_notes(const MrSession& s);
// POST ".../draft_notes" for one comment (a refused range retried on one line).
void stage_draft_note(const MrSession& s, const DiffRefs& refs, const InlineComment& comment,
                      const diff::LinePairs* pairs);
// POST ".../draft_notes/bulk_publish".
void bulk_publish(const MrSession& s);

// The bulk publish failed and what became of the drafts could not be told (the
// listing after it could not finish): GitLab may have published them.
class PublishUnknown : public Error {
 public:
  explicit PublishUnknown(const Error& cause) : Error(cause) {}
};

// Stages every comment and publishes them together; throws when the review could
// not be published (the caller then posts the comments one by one), and
// PublishUnknown when it may have been (the caller then posts nothing again).
void post_batched_review(const MrSession& s, const std::vector<InlineComment>& comments,
                         const DiffRefs& refs, const diff::LinePairs* pairs);

}  // namespace zentrivo::providers::gitlab
