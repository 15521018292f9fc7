/*
 * Talks to GitLab's REST interface about one merge request: its metadata, its diff, a file at a
 * given ref and where to clone from. The token is required before anything is sent, and a refused
 * reply is thrown as an error, save that a missing file is an ordinary answer. The diff takes the
 * longest path: the listing is fetched page by page, each page is decoded into entries, and
 * EntriesDiff turns these into one unified diff text while counting files across pages. How the
 * listing ended is passed along, so that a partial diff is marked as one.
 */
#include "providers/gitlab.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "providers/common.hpp"

namespace zentrivo::providers::gitlab {

namespace {

using json::JsonReader;

constexpr size_t kEntriesPerPage = 100;
// The figure is spelled out in the text and does not follow kMaxDiffFiles, which is what get_diff
// tests.
constexpr std::string_view kFileCeilingNote =
    "[note: this merge request exceeds the 3000-file ceiling on GitLab's diff listing — the files "
    "below are the first 3000; later files are NOT shown]\n";

struct Mr {
  std::optional<std::string> title, description, target_branch, sha;
};

Mr read_mr(JsonReader& r) {
  Mr mr;
  read_text_members(r, "struct Mr",
                    {{"title", &mr.title},
                     {"description", &mr.description},
                     {"target_branch", &mr.target_branch},
                     {"sha", &mr.sha}});
  return mr;
}

DiffEntry read_entry(JsonReader& r) {
  DiffEntry e;
  Members m(r, "struct DiffEntry");
  std::string key;
  while (m.next(key)) {
    if (key == "old_path" || key == "new_path" || key == "diff") {
      m.known(key);
      (key == "old_path"   ? e.old_path
       : key == "new_path" ? e.new_path
                           : e.diff) = r.read_optional_string();
    } else if (key == "new_file" || key == "deleted_file" || key == "renamed_file") {
      m.known(key);
      (key == "new_file"       ? e.new_file
       : key == "deleted_file" ? e.deleted_file
                               : e.renamed_file) = r.read_bool();
    } else if (key == "too_large" || key == "collapsed") {
      // Kept optional because unset differs from false: EntriesDiff::add takes a rename for a pure
      // one only on an explicit false.
      m.known(key);
      (key == "too_large" ? e.too_large : e.collapsed) = r.read_optional_bool();
    } else {
      m.skip();
    }
  }
  return e;
}

http::Request api_get(const HostSettings& settings, std::string url) {
  auto req = http::Request::get(std::move(url));
  api_headers(req, settings);
  return req;
}

// "host[/prefix]" of the web server behind GITLAB_API_BASE: its scheme, "/api/v4"
// and trailing "/"s dropped.
std::string_view web_host(const HostSettings& settings) {
  std::string_view host = strip_suffixes(settings.gitlab_api_base, "/");
  host = strip_suffixes(host, "/api/v4");
  host = strip_prefixes(strip_prefixes(host, "https://"), "http://");
  return strip_suffixes(host, "/");
}

}  // namespace

http::Request& api_headers(http::Request& req, const HostSettings& settings) {
  return req.header("PRIVATE-TOKEN", settings.gitlab_token)
      .header("User-Agent", settings.user_agent);
}

std::string mr_url(const HostSettings& settings, std::string_view repo, uint64_t mr) {
  // GitLab takes the whole project path as one URL segment, so "group/project" goes in as
  // "group%2Fproject".
  return fmt::format("{}/projects/{}/merge_requests/{}", settings.gitlab_api_base,
                     percent_encode_component(repo), mr);
}

CloneTarget clone_target(const HostSettings& settings, std::string_view repo) {
  config::require_env(settings.gitlab_token, "GITLAB_TOKEN");
  // Here the repo is a real path on the web server, so its slashes stay. The token travels in the
  // credential and not in the URL.
  return {fmt::format("https://{}/{}.git", web_host(settings), repo),
          CloneCredential{"oauth2", settings.gitlab_token}};
}

json::ListHead<DiffEntry> decode_diffs_page(std::string_view body, size_t most) {
  return decode_body(body,
                     [most](JsonReader& r) { return json::read_list_head(r, most, read_entry); });
}

EntriesDiff::EntriesDiff(size_t max_bytes) : text_("GitLab getDiff", max_bytes) {}

// Call once per page, in listing order. The entries are used up: their diff text is moved out.
void EntriesDiff::add(std::span<DiffEntry> page) {
  for (DiffEntry& e : page) {
    ++files_;
    const std::string old = e.old_path.value_or("");
    const std::string nw = e.new_path.value_or("");
    std::string head = fmt::format("diff --git a/{} b/{}\n", old, nw);
    // A rename without a diff is a pure one only when GitLab says it withheld
    // nothing: an empty diff is also what a withheld entry carries.
    const bool empty = e.diff.value_or("").empty();
    // An unset optional does not equal false, so an empty rename whose "collapsed" is missing is
    // not pure and gets plain ---/+++ lines. It is not marked withheld either, as that needs an
    // explicit true.
    const bool pure_rename =
        e.renamed_file && empty && e.too_large == false && e.collapsed == false;
    const RebuiltDiff::FileOf file{
        .path = nw.empty() ? old : nw,
        .removed = e.deleted_file,
        .withheld = empty && (e.too_large == true || e.collapsed == true)};
    // GitLab's diff field starts at the hunks, so the file header is built here. The order
    // matters: an entry flagged both deleted and renamed is written as a deletion. A new file x
    // gives "--- /dev/null" and "+++ b/x".
    if (e.deleted_file) {
      head += fmt::format("--- a/{}\n+++ /dev/null\n", old);
    } else if (e.new_file) {
      head += fmt::format("--- /dev/null\n+++ b/{}\n", nw);
    } else if (pure_rename) {
      head += pure_rename_lines(old, nw);
    } else {
      head += fmt::format("--- a/{}\n+++ b/{}\n", old, nw);
    }
    // Taken out of the entry, so the page holds none of what the text holds.
    const std::string diff = e.diff ? std::move(*e.diff) : std::string();
    // Without it, the next file's header would join this file's last line.
    const bool ends_open = !diff.empty() && diff.back() != '\n';
    text_.add(file, head, diff, ends_open ? "\n" : "");
  }
}

PrDiff EntriesDiff::finish(bool truncated, bool cut_short) {
  std::string notes;
  if (truncated) notes += kFileCeilingNote;
  notes += text_.left_out_note(files_);
  return text_.finish(notes, list_cut(truncated, cut_short), files_);
}

// Takes the list by value because add() empties the entries, and sets SIZE_MAX so that the byte
// limit leaves no file out.
std::string diff_from_entries(std::vector<DiffEntry> entries, bool truncated) {
  EntriesDiff diff(SIZE_MAX);
  diff.add(entries);
  return diff.finish(truncated).text;
}

PrMeta get_meta(const http::Client& client, const HostSettings& settings, std::string_view repo,
                uint64_t mr) {
  config::require_env(settings.gitlab_token, "GITLAB_TOKEN");
  auto resp =
      host_send(client, settings, api_get(settings, mr_url(settings, repo, mr)), "GitLab getMeta");
  if (!resp.success()) throw refused("GitLab getMeta", resp, text::kQuoteChars);
  Mr got = decode_body(resp.body, read_mr);
  PrMeta meta;
  meta.repo = std::string(repo);
  meta.pr = mr;
  meta.title = std::move(got.title);
  meta.body = std::move(got.description);
  meta.base_branch = std::move(got.target_branch);
  meta.head_sha = std::move(got.sha);
  return meta;
}

PrDiff get_diff(const http::Client& client, const HostSettings& settings, std::string_view repo,
                uint64_t mr) {
  config::require_env(settings.gitlab_token, "GITLAB_TOKEN");
  const std::string mr_address = mr_url(settings, repo, mr);
  EntriesDiff diff(settings.limits.text_bytes);
  bool truncated = false;
  bool cut_short = false;  // a next page was named but could not be followed
  // Its pages hold at most kMaxDiffFiles entries between them, however many a page asks for.
  Pager pager("GitLab getDiff", kEntriesPerPage, kMaxDiffFiles);
  for (;;) {
    // Reached again only when GitLab named a further page, so a listing that ends exactly at the
    // ceiling is not called truncated. It counts what earlier pages could hold, not what they
    // held: at 100 a page and a ceiling of 3000, page 30 starts at 2900 and is fetched, page 31
    // starts at 3000 and is not.
    if ((pager.page() - 1) * pager.size() >= kMaxDiffFiles) {
      truncated = true;
      break;
    }
    pager.next_page();
    // The pager may run this again with a smaller size, so the URL is built inside from its
    // current page and size. Entries are added only after the reply was accepted and decoded, so
    // an attempt that fails earlier leaves nothing in the diff to be doubled.
    const auto [held, next] = pager.read([&] {
      std::string url = fmt::format("{}/diffs?per_page={}", mr_address, pager.size());
      if (pager.page() != 1) url += fmt::format("&page={}", pager.page());
      auto resp = host_send(client, settings, api_get(settings, std::move(url)), "GitLab getDiff",
                            Answer::Text);
      if (!resp.success()) throw refused("GitLab getDiff", resp, text::kQuoteChars);
      auto got = decode_diffs_page(resp.body, pager.size());
      diff.add(got);
      return std::pair(got.held, next_page_named(resp));
    });
    // GitLab names the next page itself: a short page ends nothing it still names.
    pager.full(held);
    if (!next.named) break;
    // Pages follow one another: a page named again, or past the next, ends the list.
    if ((next.number && *next.number != pager.page() + 1) || held == 0) {
      cut_short = true;
      break;
    }
    pager.more(held, next);
  }
  return diff.finish(truncated, cut_short || pager.overfull());
}

std::optional<std::string> get_file_contents(const http::Client& client,
                                             const HostSettings& settings, std::string_view repo,
                                             std::string_view ref, std::string_view path) {
  config::require_env(settings.gitlab_token, "GITLAB_TOKEN");
  // Path and ref are encoded whole, as either may hold a "/": "src/a.cpp" must stay one segment,
  // "src%2Fa.cpp".
  auto resp = host_send(
      client, settings,
      api_get(settings, fmt::format("{}/projects/{}/repository/files/{}/raw?ref={}",
                                    settings.gitlab_api_base, percent_encode_component(repo),
                                    percent_encode_component(path), percent_encode_component(ref))),
      "GitLab getFileContents", Answer::Text);
  // Tested before the general refusal, which would otherwise throw: callers get no value for a
  // 404, and an error for other failures.
  if (resp.status == 404) return std::nullopt;
  if (!resp.success()) throw refused("GitLab getFileContents", resp, text::kQuoteChars);
  return resp.text();
}

}  // namespace zentrivo::providers::gitlab
