// GitHub REST client: pull-request metadata with the author's permission and the
// head commit's check runs, the unified diff (rebuilt from the Files API when
// GitHub refuses the diff media type), file contents at a ref, and the clone
// address. Called only through providers/mod, which branches on the provider kind.
#pragma once

#include <array>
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

namespace zentrivo::providers::github {

// GitHub refuses a body longer than this many characters (422, "body is too long
// (maximum is 65536 characters)"): an issue comment, a review, a review comment
// and a reply alike. It counts characters (code points), not bytes.
inline constexpr size_t kMaxBodyChars = 65536;

// Authorization "Bearer {GH_TOKEN}", Accept "application/vnd.github+json",
// "X-GitHub-Api-Version" "2022-11-28", User-Agent, in that order.
http::Request& api_headers(http::Request& req, const HostSettings& settings);
// "{GH_API_BASE}/repos/{repo}/pulls/{pr}"
std::string pr_url(const HostSettings& settings, std::string_view repo, uint64_t pr);
// "https://{web host}/{repo}.git" with GH_TOKEN as the "x-access-token" credential.
// The web host follows GH_API_BASE: github.com for the public API, an Enterprise
// server's own host (its "/api/v3" dropped), so its token never goes to the public
// host. Throws "Missing required env var: GH_TOKEN" when the token is empty.
CloneTarget clone_target(const HostSettings& settings, std::string_view repo);

struct Run {
  std::optional<std::string> name, status, conclusion;
};
// "- {name}: {state}": name or "(unnamed check)"; conclusion, else status, else
// "unknown".
std::string check_run_line(const Run& run);

// One entry of a Files API page.
struct FileEntry {
  std::string filename;
  std::optional<std::string> previous_filename;
  std::optional<std::string> status;
  std::optional<std::string> patch;
  uint64_t additions = 0;
  uint64_t deletions = 0;
};

// Suffixes that mark a patch-less file as binary, tried in order.
extern const std::array<std::string_view, 74> BINARY_EXTENSIONS;

// GET the pull request, then the author's collaborator permission, then (with
// CI_STATUS on) up to three pages of the head commit's check runs.
PrMeta get_meta(const http::Client& client, const HostSettings& settings, std::string_view repo,
                uint64_t pr);
// GET the pull request as "application/vnd.github.diff"; on 406 the Files API.
PrDiff get_diff(const http::Client& client, const HostSettings& settings, std::string_view repo,
                uint64_t pr);
// GET ".../pulls/{pr}/files", 100 a page (fewer where a page of 100 was over the
// text cap), up to the 3000-file ceiling; not complete when the ceiling was
// reached, a page held more than it asked for, or a file was left out for size
// (FilesDiff under the text cap).
PrDiff diff_via_files_api(const http::Client& client, const HostSettings& settings,
                          std::string_view repo, uint64_t pr);
// The git-style diff text of Files API entries, written as each page is read: an
// entry's patch is taken out of it into the text, which holds at most `max_bytes`
// of file sections (RebuiltDiff; an entry left out for size is counted in a note).
class FilesDiff {
 public:
  explicit FilesDiff(size_t max_bytes);
  // Writes a page's entries in order, taking each one's patch.
  void add(std::span<FileEntry> page);
  // How many entries were given.
  size_t files() const { return files_; }
  // The text with its notes first, and what it lacks; `truncated` when the
  // 3000-file ceiling was reached, `cut_short` when the list could not be read to
  // its end. Called once, last.
  PrDiff finish(bool truncated, bool cut_short = false);

 private:
  RebuiltDiff text_;
  size_t files_ = 0;
  size_t no_patch_ = 0;
};
// The git-style diff text of Files API entries, without a bound; `truncated` when
// the 3000-file ceiling was reached.
std::string diff_from_files(std::vector<FileEntry> entries, bool truncated);
// Decodes one Files API page (a JSON array of entries): the first `most` entries
// (the page's size), and how many the page held.
json::ListHead<FileEntry> decode_files_page(std::string_view body, size_t most = 100);
// GET ".../contents/{path}?ref=": the text, or nullopt on 404.
std::optional<std::string> get_file_contents(const http::Client& client,
                                             const HostSettings& settings, std::string_view repo,
                                             std::string_view ref, std::string_view path);

}  // namespace zentrivo::providers::github
