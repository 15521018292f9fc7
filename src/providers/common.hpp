// What the three host clients share: the two percent-encoders, the two forms of a
// repository name a URL may carry, every exchange under the host limits, the text
// of a refused request, the text of a diff rebuilt from a list of changes, and
// typed reading of host JSON answers. Used by the units
// github, gitlab and bitbucket (which never include each other) and by mod.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json_reader.hpp"
#include "http/client.hpp"
#include "providers/settings.hpp"
#include "providers/types.hpp"

namespace zentrivo::providers {

// What a host answers with: an API's JSON answer, or text (a diff, a file's
// contents, a page of file patches). Each has its size cap and whole-exchange
// limit in HostLimits.
enum class Answer { Json, Text };

// `req` sent under `settings.limits`: the connection, stall and whole-exchange
// limits and the size cap of its kind of answer. A failure on a limit names
// `operation` ("GitHub getMeta") before the client's error, which names the
// limit; any other transport failure is the client's error unchanged.
http::Response host_send(const http::Client& client, const HostSettings& settings,
                         http::Request req, std::string_view operation,
                         Answer answer = Answer::Json);

// A listing that stopped before its end: past the page cap, at a page naming a
// page already read, at one item alone over the answer cap, or (for a caller that
// needs every item) after a page it passed items over. The message names the
// listing and says why ("{listing}: {why}"); a caller that was looking for the
// bot's own item may not take its absence as the item's.
class ListingUnfinished : public Error {
 public:
  ListingUnfinished(std::string_view listing, std::string_view why);
  ListingUnfinished(std::string_view listing, std::string_view why, const Error& cause);
};

// What a host said of the page after the one it answered: whether it names one,
// and its number when it gives one. GitLab's "X-Next-Page" (a number, or empty on
// the last page), else a "Link" header's rel="next" address (GitHub, GitLab),
// numbered by its "page" parameter when it has one.
struct NextPage {
  bool named = false;
  std::optional<uint64_t> number;
};
NextPage next_page_named(const http::Response& resp);
// The query parameter `name` of `url` as a page number (decimal digits), when it
// has one.
std::optional<uint64_t> query_number(std::string_view url, std::string_view name);

// One listing of a host read page by page. Every listing runs through one, so the
// rules below hold on each: at most the page cap of pages; a page the host names
// as following is read, and where the host names none only a short page ends the
// listing (its caller reads a cursor listing's own end); a cursor or next-page
// address already used ends it unfinished; a page holding more items than it
// asked for keeps the first ones and is said in one warning; a page over the
// answer cap is asked again with fewer items from the same place, down to one
// item a page. Its page reader hands each item on as it is read
// (json::read_list_each), so a listing keeps of each page only what its caller
// decides there to keep.
//
// A numbered listing (its pages asked by number) can miss an item when one before
// it is deleted between two of its pages: the item moves onto a page already read.
// Such a listing that took more than one page and did not find what it looks for
// reads its pages again from the last back to the first (look_back): a deletion
// only ever moves an item towards the pages it has still to read.
class Pager {
 public:
  // `listing` names it in its error and warning ("GitLab listNotes"); `asked` is
  // how many items it asks a page for; it reads at most the settings' page cap.
  Pager(const HostSettings& settings, std::string_view listing, size_t asked);
  // The same for a listing that reads at most `most_pages` of its own (a commit's
  // checks), which it stops at and says so as it always has.
  Pager(std::string_view listing, size_t asked, uint64_t most_pages);

  // Counts the page about to be asked for and gives its place in the count
  // (1-based). Past the page cap throws ListingUnfinished "{listing}: stopped after
  // {cap} pages, the most one listing reads", so a host that always offers one more
  // page cannot hold the run.
  uint64_t next_page();

  // How many items to ask the page for: the asked number until a page was over the
  // answer cap.
  size_t size() const { return size_; }
  // The number (1-based) of the page of size() items a numbered listing asks for
  // now.
  uint64_t page() const;
  // For a listing whose host numbers the pages it names (Bitbucket's `next`): the
  // page about to be read is page `page` of `size` items. A page the host does not
  // number (`page` none) makes the listing a cursor listing, which no deletion
  // moves and which cannot be asked again smaller.
  void stand_at(std::optional<uint64_t> page, std::optional<size_t> size);

  // Gives `ask()`, which sends the page at page() and size() and reads it. While its
  // answer is over the answer cap, the page is asked again with fewer items from the
  // same place; a page of one item over the cap throws ListingUnfinished naming the
  // listing.
  template <class Ask>
  auto read(Ask&& ask) -> decltype(ask()) {
    for (;;) {
      try {
        return ask();
      } catch (const http::TransportError& e) {
        if (e.kind() != http::TransportError::Kind::TooLarge) throw;
        smaller(e);
      }
    }
  }

  // The page asked for last held `held` items and the host said `next` of the one
  // after it: whether the listing goes on. A page the host names is read, short page
  // or not; where it names none, a short page is the last. One holding more than
  // asked is no host's last page, so what was passed over still counts and the
  // listing goes on, after the first such page's warning. A page named that is not
  // the one after the page read throws ListingUnfinished. Looking back, whether a
  // page is left to read.
  bool more(uint64_t held, const NextPage& next = {});
  // The same, for a listing that reads its host's signal itself (a cursor, a
  // `next` address): only the warning on an overfull page, and whether the page was
  // full.
  bool full(uint64_t held);

  // Whether the cursor or next-page address `cursor` is new to this listing. Each is
  // remembered by its digest: a host may make one as long as an answer, and a
  // hundred of them kept whole would outgrow any page.
  bool fresh(std::string_view cursor);
  // Throws ListingUnfinished for a cursor or next-page address that is missing or
  // was used before, though the host promised a page after it.
  [[noreturn]] void repeated() const;

  // Whether a page held more than it asked for: the listing lacks what was passed over.
  bool overfull() const { return overfull_; }
  // Throws ListingUnfinished when a page held more than it asked for: a caller that
  // needs every item cannot tell what was passed over.
  void require_whole() const;

  // How many pages this look read.
  uint64_t pages_read() const { return page_; }
  // Starts the second look: the pages the first one asked for, from the last back
  // to the first, under a page cap of their own. A numbered listing only.
  void look_back();
  bool looking_back() const { return back_; }

 private:
  void smaller(const Error& cause);

  std::string listing_;
  size_t size_;
  uint64_t cap_;
  uint64_t page_ = 0;
  uint64_t offset_ = 0;  // items before the page a numbered listing asks for now
  bool numbered_ = true;
  bool back_ = false;
  bool overfull_ = false;
  uint64_t overfull_page_ = 0, overfull_held_ = 0, overfull_asked_ = 0;
  std::set<std::array<uint8_t, 32>> seen_;
};

// A post's error when it did not write `what` ("the summary") because the listing
// that looks for the bot's earlier one could not finish (`cause`: which listing
// stopped, and why): one line that says all three.
Error not_written(std::string_view what, const Error& cause);

// Every byte outside A-Z a-z 0-9 - . / _ ~ becomes %XX (upper-case hex).
std::string percent_encode_path(std::string_view text);
// The same, but "/" is encoded too.
std::string percent_encode_component(std::string_view text);

// `value`, which a host sent (a login, a discussion id, a branch), as one segment of
// a request path: percent_encode_component, so it can neither end the segment nor
// start a query or a fragment. Throws "{what} "{value}" cannot be a segment of a
// request path" for "", "." and "..": those name the directory or its parent however
// they are encoded, since a server may decode "%2E" before it resolves the path.
std::string host_segment(std::string_view what, std::string_view value);

// An owner/name repository (GitHub, Bitbucket): exactly two parts of
// [A-Za-z0-9_.-], neither "." nor ".."; else throws "{host} repository ... is not
// valid".
void check_owner_name(std::string_view host, std::string_view repo);
// A GitLab project path: non-empty segments without "..", "?", "#" or "%"; else
// throws "GitLab project path ... is not valid".
void check_project_path(std::string_view repo);

// Whether a commit a host reported (`what`: "head commit", "destination commit")
// may name a commit in a request: a whole commit id or, when the host reports
// abbreviated ones (Bitbucket cuts a pull request's commits to 12 digits), 12
// hexadecimal digits. Anything else is logged once, naming the pull request and
// saying what is `not_done` for it ("CI status is not read"), and the caller treats
// the commit as absent for that use.
bool commit_is_id(std::string_view repo, uint64_t pr, std::string_view what,
                  std::string_view commit, bool abbreviated, std::string_view not_done);

// The two parts of an owner/name repository, split at its first "/". The name is
// empty when there is no "/"; check_owner_name refuses that before any split.
struct OwnerName {
  std::string_view owner, name;
};
OwnerName split_owner_name(std::string_view repo);

// `text` without any repetition of `prefix` at its start, or of `suffix` at its end:
// the host part of an API base is found by peeling its scheme and path off.
std::string_view strip_prefixes(std::string_view text, std::string_view prefix);
std::string_view strip_suffixes(std::string_view text, std::string_view suffix);

// The first `n` characters of an answer's body, decoded lossily: a refusal may
// carry megabytes, so only its head is read.
std::string body_head(const http::Response& resp, size_t n);
// "{label} {status}: {body_head(resp, n)}" (the refused-request text).
Error refused(std::string_view label, const http::Response& resp, size_t n);

// At most this many files of one pull request are listed (30 pages of 100); a
// diff whose file list stopped there opens with its host's own note saying so.
inline constexpr size_t kMaxDiffFiles = 3000;

// How a host's list of changed files ended: at that ceiling, cut short of its end,
// or read whole.
inline Withheld::ListCut list_cut(bool at_ceiling, bool cut_short) {
  if (at_ceiling) return Withheld::ListCut::Ceiling;
  return cut_short ? Withheld::ListCut::Short : Withheld::ListCut::None;
}

// The text of a diff rebuilt from a host's list of changed files (GitHub's Files
// API, GitLab's diffs), written one file's section at a time as each page is read:
// the entries' text is held once, in the diff, and a page holds its own only until
// it is written, so the pages read cost no more than the text itself. It holds at
// most `max_bytes` of sections, the most a diff read whole may be
// (HostLimits::text_bytes): what the review could never read is not kept. A
// section that would pass that bound is counted instead (the first is said in one
// warning naming `listing`), and later sections that fit are written. Every file
// whose changes the text lacks, withheld by the host or left out, is recorded by
// path (Withheld).
class RebuiltDiff {
 public:
  RebuiltDiff(std::string_view listing, size_t max_bytes) : listing_(listing), max_(max_bytes) {}
  // The file a section is of.
  struct FileOf {
    std::string_view path;  // after the change; before it, for a removed file
    bool removed = false;
    bool withheld = false;  // the host sent none of its changes
  };
  // One file's section, `head`, `body` and `end` in that order; false when it was
  // left out for size.
  bool add(FileOf file, std::string_view head, std::string_view body = {},
           std::string_view end = {});
  // How many sections were left out for size.
  size_t left_out() const { return left_out_; }
  // The note saying how many of the list's `files` were left out for size; empty
  // when none was.
  std::string left_out_note(size_t files) const;
  // The text with `notes` before it, and what it lacks: the files recorded, and how
  // the host's list of `listed` files ended. Called once, last.
  PrDiff finish(std::string_view notes, Withheld::ListCut cut, uint64_t listed);

 private:
  std::string listing_;
  size_t max_;
  size_t left_out_ = 0;
  std::string text_;
  Withheld withheld_;
};

// The shorter body cap of some refused-request texts (the per-comment warnings, the
// check, status and user lookups, the drafts); the others quote text::kQuoteChars.
inline constexpr size_t kShortBodyChars = 200;

// Git's header lines of a rename that leaves the file's contents as they were:
// "similarity index 100%", "rename from {from}", "rename to {to}", each ending in a
// line feed. A host that lists such a rename without a patch is written this way,
// so the section reads as one with no line to flag, not as a withheld diff.
std::string pure_rename_lines(std::string_view from, std::string_view to);

// "{text}\n\n_{signature}_": every comment the bot writes ends with its signature.
std::string signed_text(std::string_view text, std::string_view signature);

// The host did not say which account the token acts as. A signature anyone can
// paste proves nothing, so the bot's items are told apart by their author too:
// without that account nothing that exists may be changed, and the operation
// ends with this error, which names the lookup and carries its cause.
class IdentityUnknown : public Error {
 public:
  IdentityUnknown(std::string lookup, const Error& cause)
      : Error(std::move(lookup), cause.chain()) {}
};

// The two lifecycle sections appended to the summary before it is signed; each
// is empty when there is nothing to say. `resolved` are the items (a path between
// backticks each), listed while the section stays within `max_chars` characters
// and counted in a last line after that; `not_confirmed` the comments the host
// did not confirm.
std::string resolved_section(const std::vector<std::string>& resolved, size_t max_chars = SIZE_MAX);
std::string not_confirmed_section(size_t not_confirmed);
// The section saying that `not_posted` comments were never sent, and `why`
// (one of the texts below); empty when none.
std::string not_posted_section(size_t not_posted, std::string_view why);
inline constexpr std::string_view kNoHeadCommit =
    "the host reported no head commit to place them on";
inline constexpr std::string_view kEarlierUnread =
    "the bot's earlier inline comments could not all be read, and a new one could have repeated "
    "one of them";
// The characters a summary leaves for those sections: the not-confirmed or
// not-posted one whatever its count, and the resolved one's heading with its first
// items.
inline constexpr size_t kLifecycleSectionsChars = 1000;

// A host's JSON answer is read as a typed record: members by exact name, unknown
// members ignored, a known member given twice refused. Failures are json::JsonError.
using json::Members;

// Reads an object whose known members are all optional strings (missing or null
// leaves the field empty); `type` names it in type errors ("struct Run").
void read_text_members(
    json::JsonReader& r, std::string_view type,
    std::initializer_list<std::pair<std::string_view, std::optional<std::string>*>> fields);

// Decodes a whole body with `read`; a failure to read it becomes the client's
// decoding error ("error decoding response body") with the reader's message as its
// cause. Any other error passes unchanged: a reader that decides whose an item is as
// it reads may ask the host who the bot is, and that look-up's failure is its own.
template <class F>
auto decode_body(std::string_view body, F&& read) {
  try {
    json::JsonReader r(body);
    auto v = read(r);
    r.finish();
    return v;
  } catch (const json::JsonError& e) {
    Error out("error decoding response body", e.chain());
    throw out;
  }
}

}  // namespace zentrivo::providers
