// Shared records of the code-host layer: the closed set of hosts a pull request
// can live on, what their comments show, what a host reports about one pull
// request, what a review posts, the bot's review threads and what to clone. Built
// by the host code, read by the review pipelines, the model backends, the finding
// lifecycle and the clone.
// The records are vocabulary every subsystem shares, so they carry no folder
// qualifier; only the kind's names are `providers::`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace zentrivo {

// The code hosts.
enum class ProviderKind { GitHub, Bitbucket, GitLab };

namespace providers {

// The canonical name: "github", "bitbucket" or "gitlab".
inline std::string_view kind_name(ProviderKind k) {
  switch (k) {
    case ProviderKind::GitHub:
      return "github";
    case ProviderKind::Bitbucket:
      return "bitbucket";
    case ProviderKind::GitLab:
      return "gitlab";
  }
  throw Error("unknown provider kind");
}

// Exactly one of the three names (case-sensitive, not trimmed); anything else
// throws "Unknown provider \"{}\" (expected: github | bitbucket | gitlab)".
inline ProviderKind parse_kind(std::string_view text) {
  for (ProviderKind k : {ProviderKind::GitHub, ProviderKind::Bitbucket, ProviderKind::GitLab}) {
    if (kind_name(k) == text) return k;
  }
  throw Error("Unknown provider \"" + std::string(text) +
              "\" (expected: github | bitbucket | gitlab)");
}

}  // namespace providers

// What a host's comments show, which the review's Markdown keeps to. Given per
// host by providers::capabilities; a local review has a record of its own.
struct HostCapabilities {
  // The word that opens a committable suggestion block after the three
  // backticks; none when the host takes no suggestions.
  std::optional<std::string_view> suggestion_fence;
  // A Mermaid block is drawn as a diagram, not shown as code.
  bool mermaid = false;
  // The most characters (code points) the host takes in one comment, everything
  // the program adds to it included; none when nothing is posted.
  std::optional<size_t> max_body_chars;
};

// What the host reports about one pull request (a GitLab merge request counts as
// one). Absent and empty differ: absent means the host did not report the value.
// A local review fills one of its own with its label as `repo`.
struct PrMeta {
  std::string repo;  // the repository exactly as the caller passed it
  uint64_t pr = 0;   // the number exactly as the caller passed it
  std::optional<std::string> title;
  std::optional<std::string> body;  // the author's description, markdown as received
  std::optional<std::string> base_branch;
  // The base branch's commit as the host reported it, unchecked; only where the
  // host's reads of the branch may need it (Bitbucket).
  std::optional<std::string> base_commit;
  std::optional<std::string> head_sha;
  // "- {name}: {state}" lines joined by "\n"; present only when fetched and non-empty.
  std::optional<std::string> ci_status;
  // The author's permission as the host words it; GitHub only.
  std::optional<std::string> author_permission;
};

// What of a pull request's change its diff does not show: the listed files whose
// changes are missing from it, and whether the host's list of changed files was
// read to its end. Nothing, for a change the host gave whole.
struct Withheld {
  enum class Why {
    HostLimit,  // the host listed the file but sent none of its changes
    ForSize,    // left out of a diff rebuilt from the host's list, past its text cap
  };
  struct File {
    std::string path;  // after the change; before it, for a file the change removes
    Why why = Why::HostLimit;
    bool removed = false;  // the change removes the file
  };
  enum class ListCut {
    None,
    Ceiling,  // the list stopped at the most files the host lists
    Short,    // the list could not be read to its end
  };

  std::vector<File> files;  // in the host's order
  ListCut list_cut = ListCut::None;
  uint64_t listed = 0;  // the files the host listed, when the list was cut

  bool any() const { return !files.empty() || list_cut != ListCut::None; }
};

// A pull request's unified diff as the host gave it.
struct PrDiff {
  std::string text;
  // False when the host's list of changed files was cut short (a cap on files, or
  // on the text of a diff rebuilt from that list): a path missing from it may still
  // be changed.
  bool complete = true;
  Withheld withheld;
};

// One inline comment of a review, on a new-side line of the diff. JSON form:
// "path", "line", "start_line" (left out when absent), "body", in that order.
struct InlineComment {
  std::string path;
  uint64_t line = 0;                   // the last line of a range
  std::optional<uint64_t> start_line;  // the first line of a multi-line comment
  std::string body;                    // rendered text, without signature or marker
  bool operator==(const InlineComment&) const = default;

  // "path", "line", "start_line" (only when present), "body".
  json::Ordered serialize() const;
  // Named "InlineComment".
  static json::Sorted json_schema();
};

// A finding the review lists in its summary instead of commenting inline (no line
// of the diff could carry it): its file, its line when it has one, and the body
// its inline comment would have without a suggestion block, which is what it is
// recognised by.
struct ListedFinding {
  std::string path;
  std::string body;
  std::optional<uint64_t> line;
};

// A file of a section the model was sent only in part (the request was cut inside
// it): read through new-side line `through`, not past it.
struct PartlyRead {
  std::string path;
  uint64_t through = 0;
};

// What the review engine hands to the host to post: the summary, the inline
// comments, and what tells which of the bot's earlier comments this post may
// settle (resolve or remove) as no longer flagged. A post that reviewed nothing
// (the placeholder, the advisory-only review, the nothing-to-review note) names no
// path, read or unread, and leaves every earlier comment alone.
struct ReviewPost {
  std::string body;  // the summary markdown, without the signature
  std::vector<InlineComment> comments;
  // The paths the model was sent whole: each section of the reviewed diff with a
  // hunk or without any changed line (a pure rename, a mode change), by its new
  // and its old path (a copy by its new path alone: its source is as it was).
  std::vector<std::string> reviewed_paths;
  // Paths the pull request changes that the review did not read (left out by
  // packing, excluded, binary, past the request's cut): nothing there can be told
  // to be gone.
  std::vector<std::string> unread_paths;
  // The review's findings that are in the summary's list rather than inline: still
  // reported, so each keeps an open thread of its own.
  std::vector<ListedFinding> listed;
  // The paths of the section the request cut, by new and old path.
  std::vector<PartlyRead> partly_read;
  // False when the host's list of the pull request's changes was cut short: a path
  // missing from it may still be changed.
  bool changes_complete = true;

  // Whether the review read anything at all.
  bool reads_anything() const;
  // Whether anything may be settled: the post is a review's, which read some of
  // the pull request's changes or names those it did not read.
  bool may_settle() const;
  // Whether an earlier comment on `line` of `path` (none when unknown) may be
  // settled: the review read `path` whole, or read it as far as `line`, or the
  // pull request no longer changes `path` at all, however little was read (which
  // only a review's complete list of the changes can tell).
  bool settles(std::string_view path, std::optional<uint64_t> line) const;
};

// A GitHub account as GitHub names one (the author of a comment, who resolved a
// thread, the token's own): its login and whether it is an App's bot or a user. An
// App may bear its owner's name, so the person NAME and the App's bot NAME share a
// login and only the kind tells them apart.
struct Actor {
  enum class Kind {
    User,   // a person, or whoever a personal token acts as
    Bot,    // an App's bot
    Other,  // an organisation, a mannequin, or a kind GitHub did not state
  };
  std::string login;  // a bot's without the "[bot]" its REST login ends in
  Kind kind = Kind::Other;
  bool operator==(const Actor&) const = default;
};

// One of the bot's own review threads on GitHub: its first comment carries the
// signature. Read by the GitHub posting (to reconcile) and the finding lifecycle.
struct ReviewThread {
  std::string thread_id;  // GraphQL node id, what the mutations take
  bool is_resolved = false;
  std::string path;
  std::optional<uint64_t> line;  // new-side line; GitHub sends none for outdated threads
  uint64_t comment_id = 0;       // REST id of the first comment; 0 when GitHub sent none
  std::string body;              // the first comment
  std::optional<std::string> fingerprint;
  std::optional<std::string> original_commit;  // the commit the first comment was written on
  std::optional<Actor> author;                 // the first comment's author, when GitHub named one
  std::optional<Actor> resolved_by;            // whoever resolved the thread, when known
  // The thread's last comment (the first, when it has one only): its author and
  // its text. Tells the bot's own resolution when GitHub does not name the
  // resolver.
  std::optional<Actor> last_author;
  std::string last_body;
};

// A post that failed after the host took some of its writes (an inline comment, a
// thread settled): those stay on the pull request, and whoever reports the post
// says so. The message is the failure's own.
class PostPartlyWritten : public Error {
 public:
  explicit PostPartlyWritten(const Error& cause) : Error(cause) {}
};

// Who git authenticates as. The pair reaches git only as an HTTP header in the
// child's environment, never on a command line or in a URL, so no process listing
// and no file of the clone ever holds it.
struct CloneCredential {
  std::string user;
  std::string secret;
};

// What to clone: a URL without user information and the credential for its host.
// Chosen by the host code, used by the repository clone.
struct CloneTarget {
  std::string url;
  std::optional<CloneCredential> credential;
};

}  // namespace zentrivo
