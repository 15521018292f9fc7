// GitLab REST v4 client: merge-request metadata, the diff rebuilt from the
// merge request's diffs list, raw file contents at a ref, and the clone address.
// Called through providers/mod.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_reader.hpp"
#include "http/client.hpp"
#include "providers/common.hpp"
#include "providers/settings.hpp"
#include "providers/types.hpp"

namespace zentrivo::providers::gitlab {

// GitLab refuses a note longer than this many characters (400, "is too long
// (maximum is 1000000 characters)"): a discussion's note, a draft note and the
// summary note alike.
inline constexpr size_t kMaxNoteChars = 1000000;

// "PRIVATE-TOKEN" (GITLAB_TOKEN) and User-Agent, in that order; no Accept.
http::Request& api_headers(http::Request& req, const HostSettings& settings);
// "{GITLAB_API_BASE}/projects/{repo, encoded as one component}/merge_requests/{mr}"
std::string mr_url(const HostSettings& settings, std::string_view repo, uint64_t mr);
// "https://{host}/{repo}.git" with GITLAB_TOKEN as the "oauth2" credential, the host
// being GITLAB_API_BASE without its scheme, "/api/v4" and trailing "/"s (always
// https). Throws "Missing required env var: GITLAB_TOKEN" when the token is empty.
CloneTarget clone_target(const HostSettings& settings, std::string_view repo);

struct DiffEntry {
  std::optional<std::string> old_path, new_path, diff;
  bool new_file = false;
  bool deleted_file = false;
  bool renamed_file = false;
  // Whether GitLab withheld the entry's diff (too large to send, or collapsed);
  // absent when it did not say.
  std::optional<bool> too_large, collapsed;
};

// Decodes one diffs page (a JSON array of entries): the first `most` entries (the
// page's size), and how many the page held.
json::ListHead<DiffEntry> decode_diffs_page(std::string_view body, size_t most = 100);
// The git-style text of diffs entries, written as each page is read: an entry's
// diff is taken out of it into the text, which holds at most `max_bytes` of file
// sections (RebuiltDiff; an entry left out for size is counted in a note).
class EntriesDiff {
 public:
  explicit EntriesDiff(size_t max_bytes);
  // Writes a page's entries in order, taking each one's diff.
  void add(std::span<DiffEntry> page);
  // The text with its notes first, and what it lacks; `truncated` puts the
  // ceiling note first, `cut_short` when the list could not be read to its end.
  // Called once, last.
  PrDiff finish(bool truncated, bool cut_short = false);

 private:
  RebuiltDiff text_;
  size_t files_ = 0;
};
// The git-style text of the entries, without a bound; `truncated` puts the
// ceiling note first.
std::string diff_from_entries(std::vector<DiffEntry> entries, bool truncated);

// GET the merge request.
PrMeta get_meta(const http::Client& client, const HostSettings& settings, std::string_view repo,
                uint64_t mr);
// GET ".../diffs", 100 a page, following X-Next-Page up to 3000 entries; not
// complete when entries were left past that ceiling or past the 100 of a page, or
// left out for size (EntriesDiff under the text cap).
PrDiff get_diff(const http::Client& client, const HostSettings& settings, std::string_view repo,
                uint64_t mr);
// GET ".../repository/files/{path}/raw?ref=": the text, or nullopt on 404.
std::optional<std::string> get_file_contents(const http::Client& client,
                                             const HostSettings& settings, std::string_view repo,
                                             std::string_view ref, std::string_view path);

}  // namespace zentrivo::providers::gitlab
