/*
 * Reads a pull request from GitHub's REST API: its metadata, its diff and the files at a commit. A
 * request starts from a token check in the public functions, goes out through host_send, has its
 * status tested and its body decoded by one of the small JSON readers below. get_meta fails when
 * the pull request itself can't be read, but the author's permission and the check runs degrade to
 * "unknown" or to nothing. get_diff asks for the finished diff and, when GitHub answers 406, has
 * FilesDiff rebuild one page by page. Lists are walked with a Pager, which holds the page number
 * and size.
 */
#include "providers/github.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/text.hpp"
#include "providers/common.hpp"

namespace zentrivo::providers::github {

namespace {

using json::JsonReader;

// Together with the page count this bounds the list at 3 × 100 = 300 runs; check_runs_of says in
// its text when a commit has more.
constexpr uint64_t kCheckRunsPerPage = 100;
constexpr uint64_t kCheckRunPages = 3;
constexpr size_t kFilesPerPage = 100;
// Ends in a newline because FilesDiff::finish puts further notes straight after it.
constexpr std::string_view kFileCeilingNote =
    "[note: this PR exceeds GitHub's 3000-file API ceiling — the files below are the first 3000; "
    "later files are NOT shown]\n";

// One side of the pull request. get_meta takes the branch name from the base and the commit from
// the head, and leaves its own field unset where either is absent.
struct Ref {
  std::optional<std::string> ref, sha;
};
struct Pr {
  std::optional<std::string> title, body;
  std::optional<Ref> base, head;
  std::optional<std::string> login;  // user.login
};
// A page of check runs: the total the page states, and how many runs it held.
struct Runs {
  // May be larger than what the pages hold or show; check_runs_of compares the two to tell whether
  // its list is complete.
  std::optional<uint64_t> total_count;
  uint64_t held = 0;
};
struct Contents {
  std::optional<std::string> content, encoding;
};

// A null side is taken as absent rather than as a fault, so the rest of the pull request is still
// read.
std::optional<Ref> read_ref(JsonReader& r) {
  if (r.take_null()) return std::nullopt;
  Ref out;
  read_text_members(r, "struct Ref", {{"ref", &out.ref}, {"sha", &out.sha}});
  return out;
}

// Null user and missing login both come back as nullopt, for which get_meta reports "unknown"
// without asking for a permission.
std::optional<std::string> read_user_login(JsonReader& r) {
  if (r.take_null()) return std::nullopt;
  std::optional<std::string> login;
  read_text_members(r, "struct User", {{"login", &login}});
  return login;
}

// Takes the members in whatever order they arrive and requires none, so an absent member ends up
// like a null one.
Pr read_pr(JsonReader& r) {
  Pr pr;
  Members m(r, "struct Pr");
  std::string key;
  while (m.next(key)) {
    if (key == "title") {
      m.known(key);
      pr.title = r.read_optional_string();
    } else if (key == "body") {
      m.known(key);
      pr.body = r.read_optional_string();
    } else if (key == "base") {
      m.known(key);
      pr.base = read_ref(r);
    } else if (key == "head") {
      m.known(key);
      pr.head = read_ref(r);
    } else if (key == "user") {
      m.known(key);
      pr.login = read_user_login(r);
    } else {
      m.skip();
    }
  }
  return pr;
}

std::optional<std::string> read_permission(JsonReader& r) {
  std::optional<std::string> permission;
  read_text_members(r, "struct Permission", {{"permission", &permission}});
  return permission;
}

Run read_run(JsonReader& r) {
  Run run;
  read_text_members(
      r, "struct Run",
      {{"name", &run.name}, {"status", &run.status}, {"conclusion", &run.conclusion}});
  return run;
}

// Each of the page's first `most` runs goes to `keep` as it is read.
template <class Keep>
Runs read_runs(JsonReader& r, size_t most, Keep&& keep) {
  Runs runs;
  Members m(r, "struct Runs");
  std::string key;
  while (m.next(key)) {
    if (key == "total_count") {
      m.known(key);
      runs.total_count = r.read_optional_u64(UINT64_MAX, "u64");
    } else if (key == "check_runs") {
      m.known(key);
      // A null list counts as an empty one: held stays 0 and the loop goes on to the page's next
      // member.
      if (r.take_null()) continue;
      runs.held = json::read_list_each(r, most, read_run, keep);
    } else {
      m.skip();
    }
  }
  return runs;
}

FileEntry read_file_entry(JsonReader& r) {
  FileEntry e;
  Members m(r, "struct FileEntry");
  std::string key;
  while (m.next(key)) {
    if (key == "filename") {
      m.known(key);
      e.filename = r.read_string();
    } else if (key == "previous_filename" || key == "status" || key == "patch") {
      m.known(key);
      auto v = r.read_optional_string();
      (key == "previous_filename" ? e.previous_filename : key == "status" ? e.status : e.patch) = v;
    } else if (key == "additions" || key == "deletions") {
      m.known(key);
      // A null count becomes 0. FilesDiff::add relies on both counts being 0 to recognise a rename
      // without changes.
      auto v = r.read_optional_u64(UINT64_MAX, "u64");
      (key == "additions" ? e.additions : e.deletions) = v.value_or(0);
    } else {
      m.skip();
    }
  }
  // The name is the one member an entry can't do without, since the diff headers and the binary
  // test are built from it; a missing previous name falls back to it.
  m.require("filename");
  return e;
}

Contents read_contents(JsonReader& r) {
  Contents c;
  read_text_members(r, "struct Contents", {{"content", &c.content}, {"encoding", &c.encoding}});
  return c;
}

// application/x-www-form-urlencoded, as a query value.
std::string form_encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    // Made unsigned so that bytes from 0x80 up give a table index of 0 to 15 below; a negative
    // char would index outside kHex. The two bytes of "é", 0xC3 0xA9, become "%C3%A9", and "fix/a
    // b" becomes "fix%2Fa+b".
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

http::Request api_get(const HostSettings& settings, std::string url) {
  auto req = http::Request::get(std::move(url));
  api_headers(req, settings);
  return req;
}

// Standard Base64 with required, canonical padding; throws the fault's description.
std::string decode_base64(std::string_view in) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  // Counts at most two "=" signs. A third stays in the data and is refused as a symbol: "QQ==="
  // fails with symbol 61 at offset 2.
  size_t pad = 0;
  while (pad < 2 && pad < in.size() && in[in.size() - 1 - pad] == '=') ++pad;
  std::string_view data = in.substr(0, in.size() - pad);
  for (size_t i = 0; i < data.size(); ++i) {
    if (value(data[i]) < 0) {
      throw Error(fmt::format("Invalid symbol {}, offset {}.",
                              static_cast<int>(static_cast<unsigned char>(data[i])), i));
    }
  }
  // Measured with the padding included, so "QQ" without its "==" is refused. It comes after the
  // symbol test, so a bad character is reported ahead of a bad length.
  if (in.size() % 4 != 0) throw Error("Invalid input length.");
  if (pad > 0 && data.size() % 4 == 1) throw Error("Invalid padding");
  std::string out;
  out.reserve(data.size() * 3 / 4);
  // acc collects 6 bits a character and bits counts those not yet written, at most 12. Older bits
  // shift off the top harmlessly. "TWE=" gives 19, 22 and 4, that is 18 bits: the bytes "M" and
  // "a", with 2 bits left over.
  uint32_t acc = 0;
  int bits = 0;
  for (char c : data) {
    acc = (acc << 6) | static_cast<uint32_t>(value(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // The leftover bits must be zero, or several texts would decode to the same bytes. "QQ==" leaves
  // 0000 and gives "A"; "QR==" leaves 0001 and fails with symbol 82 at offset 1. Leftover bits
  // imply at least one character, so data.back() exists.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    throw Error(fmt::format("Invalid last symbol {}, offset {}.",
                            static_cast<int>(static_cast<unsigned char>(data.back())),
                            data.size() - 1));
  }
  return out;
}

// Where the first invalid UTF-8 sequence starts, if any.
std::optional<size_t> first_invalid_utf8(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size()) {
    size_t start = pos;
    char32_t cp = text::decode_at(s, pos);
    // A file may properly contain U+FFFD, the same code point that stands for a decoding fault.
    // Only its own three bytes tell the two apart, so they are compared before the position is
    // reported.
    if (cp == 0xFFFD && s.substr(start, 3) != "\xEF\xBF\xBD") return start;
  }
  return std::nullopt;
}

// Both ways of fetching a file end here, so bytes that aren't UTF-8 raise an error with their
// offset instead of reaching the caller as text.
std::string require_utf8(std::string bytes) {
  if (auto bad = first_invalid_utf8(bytes)) {
    throw Error(
        fmt::format("GitHub getFileContents: non-UTF8 content (invalid utf-8 sequence "
                    "from index {})",
                    *bad));
  }
  return bytes;
}

}  // namespace

// Entries are lowercase with their dot, because FilesDiff::add compares them with a lowercased
// name. The count must match the entries here and in the header: a spare element would be an empty
// suffix, which every name ends with, and each patch-less file would then pass for binary.
const std::array<std::string_view, 74> BINARY_EXTENSIONS = {
    ".zip",   ".tar",  ".gz",  ".tgz",  ".bz2",   ".xz",   ".7z",    ".rar",      ".jar",
    ".war",   ".exe",  ".dll", ".so",   ".dylib", ".bin",  ".o",     ".a",        ".lib",
    ".class", ".wasm", ".pdb", ".obj",  ".png",   ".jpg",  ".jpeg",  ".gif",      ".ico",
    ".webp",  ".avif", ".bmp", ".tiff", ".psd",   ".woff", ".woff2", ".ttf",      ".otf",
    ".eot",   ".mp3",  ".mp4", ".mov",  ".avi",   ".wav",  ".webm",  ".ogg",      ".pdf",
    ".doc",   ".docx", ".xls", ".xlsx", ".ppt",   ".pptx", ".db",    ".sqlite",   ".sqlite3",
    ".mdb",   ".onnx", ".pt",  ".pth",  ".h5",    ".pkl",  ".npy",   ".npz",      ".safetensors",
    ".dmg",   ".iso",  ".deb", ".rpm",  ".msi",   ".apk",  ".ipa",   ".keystore", ".jks",
    ".p12",   ".pfx"};

http::Request& api_headers(http::Request& req, const HostSettings& settings) {
  return req.bearer(settings.github_token)
      .header("Accept", "application/vnd.github+json")
      .header("X-GitHub-Api-Version", "2022-11-28")
      .header("User-Agent", settings.user_agent);
}

std::string pr_url(const HostSettings& settings, std::string_view repo, uint64_t pr) {
  return fmt::format("{}/repos/{}/pulls/{}", settings.github_api_base, repo, pr);
}

CloneTarget clone_target(const HostSettings& settings, std::string_view repo) {
  config::require_env(settings.github_token, "GH_TOKEN");
  std::string_view host = strip_suffixes(settings.github_api_base, "/");
  host = strip_prefixes(strip_prefixes(host, "https://"), "http://");
  host = strip_suffixes(strip_suffixes(strip_suffixes(host, "/"), "/api/v3"), "/");
  // The public API lives on a host of its own.
  if (host.empty() || host == "api.github.com") host = "github.com";
  // The address is https even when the API base is plain http. The token travels beside the
  // address and not inside it.
  return {fmt::format("https://{}/{}.git", host, repo),
          CloneCredential{"x-access-token", settings.github_token}};
}

std::string check_run_line(const Run& run) {
  // GitHub sends a null conclusion until a run has finished, so an unfinished one shows its
  // status, such as "in_progress". The last branch makes the whole expression a temporary, which
  // the reference keeps alive to the end of the function.
  const std::string& state = run.conclusion ? *run.conclusion
                             : run.status   ? *run.status
                                            : std::string("unknown");
  return fmt::format("- {}: {}", run.name.value_or("(unnamed check)"), state);
}

namespace {

// Turns every Error into "unknown", so a failed lookup doesn't cost the caller the metadata
// already read. The address is built inside the try for the same reason.
std::string permission_of(const http::Client& client, const HostSettings& settings,
                          std::string_view repo, const std::string& login) {
  try {
    auto resp = host_send(client, settings,
                          api_get(settings, fmt::format("{}/repos/{}/collaborators/{}/permission",
                                                        settings.github_api_base, repo,
                                                        host_segment("the author login", login))),
                          "GitHub collaborator permission");
    // GitHub's 404 is an answer here, not a failure: it becomes "none", distinct from the
    // "unknown" of a lookup that went wrong.
    if (resp.status == 404) return "none";
    if (!resp.success()) throw refused("GitHub collaborator permission", resp, text::kQuoteChars);
    return decode_body(resp.body, read_permission).value_or("unknown");
  } catch (const Error& e) {
    spdlog::warn("could not fetch {}'s permission on {}: {}", text::one_line(login), repo,
                 e.full());
    return "unknown";
  }
}

// Returns the runs as lines of text. Nullopt covers both a failed request and a commit without
// runs; only the failure is logged.
std::optional<std::string> check_runs_of(const http::Client& client, const HostSettings& settings,
                                         std::string_view repo, const std::string& sha) {
  // Of each run only its line is kept, made as the run is read.
  std::string lines;
  // Counts the lines written and also picks the separator: the first run sees 0 and gets no
  // newline before it.
  uint64_t shown = 0;
  std::optional<uint64_t> total;
  uint64_t listed = 0;  // runs the pages held, those passed over included
  // Its pages hold at most this many runs between them, however many items a page asks for.
  constexpr uint64_t kMostRuns = kCheckRunsPerPage * kCheckRunPages;
  Pager pager("GitHub getCheckRuns", kCheckRunsPerPage, kMostRuns);
  try {
    for (;;) {
      pager.next_page();
      const auto [held, next] = pager.read([&] {
        auto resp = host_send(
            client, settings,
            api_get(settings, fmt::format("{}/repos/{}/commits/{}/check-runs?per_page={}&page={}",
                                          settings.github_api_base, repo, percent_encode_path(sha),
                                          pager.size(), pager.page())),
            "GitHub getCheckRuns");
        if (!resp.success()) throw refused("GitHub getCheckRuns", resp, kShortBodyChars);
        Runs got = with_context("GitHub getCheckRuns: unexpected response shape", [&] {
          return decode_body(resp.body, [&](JsonReader& r) {
            return read_runs(r, pager.size(), [&](Run&& run) {
              lines.append(shown++ ? "\n" : "").append(check_run_line(run));
            });
          });
        });
        // A page that states no total leaves the earlier page's figure standing.
        if (got.total_count) total = got.total_count;
        return std::pair(got.held, next_page_named(resp));
      });
      listed += held;
      // The last position the pages so far could reach: page 3 at 100 a page gives 300, which ends
      // the loop below.
      const uint64_t through = pager.page() * pager.size();
      if (!pager.more(held, next)) break;
      // Also stops once the stated total has been listed, which saves a request. The test uses
      // listed, not shown, so runs passed over count as seen.
      if (through >= kMostRuns || (total && listed >= *total)) break;
    }
  } catch (const Error& e) {
    // Lines from earlier pages are dropped with the failure, so a partial list is never returned
    // as though it were whole.
    spdlog::warn("could not fetch check runs for {}@{}: {}", repo, sha, e.full());
    return std::nullopt;
  }
  if (shown == 0) return std::nullopt;
  // With 450 runs stated and 300 shown, the text ends by saying that 150 are not shown. The note
  // is part of the result because the log alone would not reach whoever reads the list.
  if (total && *total > shown) {
    spdlog::warn("check runs for {}@{} truncated: showed {} of {}", repo, sha, shown, *total);
    lines += fmt::format(
        "\n- [{} further check(s) NOT shown — this commit has {}. The list above is incomplete: "
        "it cannot show that every check passed.]",
        *total - shown, *total);
  }
  return lines;
}

}  // namespace

PrMeta get_meta(const http::Client& client, const HostSettings& settings, std::string_view repo,
                uint64_t pr) {
  config::require_env(settings.github_token, "GH_TOKEN");
  auto resp =
      host_send(client, settings, api_get(settings, pr_url(settings, repo, pr)), "GitHub getMeta");
  if (!resp.success()) throw refused("GitHub getMeta", resp, text::kQuoteChars);
  Pr got = decode_body(resp.body, read_pr);

  PrMeta meta;
  meta.repo = std::string(repo);
  meta.pr = pr;
  meta.title = std::move(got.title);
  meta.body = std::move(got.body);
  if (got.base) meta.base_branch = std::move(got.base->ref);
  if (got.head) meta.head_sha = std::move(got.head->sha);
  meta.author_permission =
      got.login ? permission_of(client, settings, repo, *got.login) : std::string("unknown");
  // The commit must pass commit_is_id as a full id before it is used in an address. If a condition
  // fails, ci_status stays unset and the metadata is still returned.
  if (settings.ci_status && meta.head_sha &&
      commit_is_id(repo, pr, "head commit", *meta.head_sha, /*abbreviated=*/false,
                   "CI status is not read"))
    meta.ci_status = check_runs_of(client, settings, repo, *meta.head_sha);
  return meta;
}

PrDiff get_diff(const http::Client& client, const HostSettings& settings, std::string_view repo,
                uint64_t pr) {
  config::require_env(settings.github_token, "GH_TOKEN");
  // Doesn't use api_get, which asks for JSON: the address is the one get_meta reads, and the
  // Accept value alone makes GitHub answer with diff text.
  auto req = http::Request::get(pr_url(settings, repo, pr));
  req.bearer(settings.github_token)
      .header("Accept", "application/vnd.github.diff")
      .header("X-GitHub-Api-Version", "2022-11-28")
      .header("User-Agent", settings.user_agent);
  auto resp = host_send(client, settings, std::move(req), "GitHub getDiff", Answer::Text);
  // Has to come before the general status test, which would throw and leave the fallback
  // unreached.
  if (resp.status == 406) {
    spdlog::warn(
        "GitHub refused the .diff media type for {}#{} (406, diff too large); rebuilding from the "
        "Files API",
        repo, pr);
    return diff_via_files_api(client, settings, repo, pr);
  }
  if (!resp.success()) throw refused("GitHub getDiff", resp, text::kQuoteChars);
  return {std::move(resp.body)};
}

json::ListHead<FileEntry> decode_files_page(std::string_view body, size_t most) {
  return decode_body(
      body, [most](JsonReader& r) { return json::read_list_head(r, most, read_file_entry); });
}

PrDiff diff_via_files_api(const http::Client& client, const HostSettings& settings,
                          std::string_view repo, uint64_t pr) {
  FilesDiff diff(settings.limits.text_bytes);
  bool truncated = false;
  // Its pages hold at most kMaxDiffFiles entries between them, however many a page asks for.
  Pager pager("GitHub getDiff(files)", kFilesPerPage, kMaxDiffFiles);
  for (;;) {
    pager.next_page();
    const auto [held, next] = pager.read([&] {
      const std::string label = fmt::format("GitHub getDiff(files page {})", pager.page());
      auto resp = host_send(
          client, settings,
          api_get(settings, fmt::format("{}/files?per_page={}&page={}", pr_url(settings, repo, pr),
                                        pager.size(), pager.page())),
          label, Answer::Text);
      if (!resp.success()) throw refused(label, resp, text::kQuoteChars);
      // Decoding finishes before diff.add runs, so a page of the wrong shape adds nothing to the
      // diff. The entries are released when the lambda returns, before the next page is fetched.
      auto got = with_context("GitHub getDiff(files): unexpected response shape",
                              [&] { return decode_files_page(resp.body, pager.size()); });
      diff.add(got);
      return std::pair(got.held, next_page_named(resp));
    });
    const uint64_t through = pager.page() * pager.size();
    // Asked before the ceiling test so that a list ending at exactly 3000 files counts as
    // complete; truncated is set only when the pager would have gone on.
    if (!pager.more(held, next)) break;
    if (through >= kMaxDiffFiles) {
      truncated = true;
      break;
    }
  }
  // An empty list is an error, since an empty diff would read as a pull request that changes
  // nothing.
  if (diff.files() == 0) {
    throw Error(fmt::format("GitHub getDiff(files): PR {}#{} reported no files", repo, pr));
  }
  spdlog::info("rebuilt {}#{} diff from the Files API: {} file(s){}", repo, pr, diff.files(),
               truncated ? " (truncated)" : "");
  // Entries passed over may be changes the diff no longer shows.
  return diff.finish(truncated, pager.overfull());
}

FilesDiff::FilesDiff(size_t max_bytes) : text_("GitHub getDiff(files)", max_bytes) {}

// Writes one section per entry, in one of three forms: a pure rename with headers only, a patch
// under its headers, or a line standing in for a patch GitHub did not send.
void FilesDiff::add(std::span<FileEntry> page) {
  for (FileEntry& e : page) {
    ++files_;
    // A missing status is treated as "modified", which adds no extra header line and keeps both
    // the a/ and b/ labels.
    const std::string status = e.status.value_or("modified");
    const std::string& nw = e.filename;
    const std::string& old = e.previous_filename ? *e.previous_filename : e.filename;
    std::string head = fmt::format("diff --git a/{} b/{}\n", old, nw);
    RebuiltDiff::FileOf file{.path = nw, .removed = status == "removed"};
    // A rename that changes nothing has no patch to withhold.
    if (!e.patch && status == "renamed" && e.additions == 0 && e.deletions == 0) {
      text_.add(file, head + pure_rename_lines(old, nw));
      continue;
    }
    // These labels hold for a file present on both sides. As in git's own output, an added file
    // has /dev/null as its old side and a removed one as its new side.
    std::string old_label = "a/" + old;
    std::string new_label = "b/" + nw;
    if (status == "added") {
      head += "new file mode 100644\n";
      old_label = "/dev/null";
    } else if (status == "removed") {
      head += "deleted file mode 100644\n";
      new_label = "/dev/null";
    } else if (status == "renamed") {
      head += fmt::format("rename from {}\nrename to {}\n", old, nw);
    } else if (status == "copied") {
      // As git writes a copy, not as a rename: the source stays as it was, so
      // reading the copy reads nothing of the source's own changes.
      head += fmt::format("copy from {}\ncopy to {}\n", old, nw);
    }
    if (e.patch) {
      head += fmt::format("--- {}\n+++ {}\n", old_label, new_label);
      // Taken out of the entry, so the page holds none of what the text holds.
      const std::string patch = std::move(*e.patch);
      // Without a final newline the next section's "diff --git" would run on from this patch's
      // last line. The empty test keeps back() off an empty string, and an empty patch gets the
      // newline too.
      const bool ends_line = !patch.empty() && patch.back() == '\n';
      text_.add(file, head, patch, ends_line ? "" : "\n");
      continue;
    }
    // Lets "LOGO.PNG" match ".png"; the headers keep the name as GitHub sent it.
    const std::string lower = text::ascii_lower(nw);
    bool binary = false;
    for (auto ext : BINARY_EXTENSIONS) {
      if (lower.ends_with(ext)) {
        binary = true;
        break;
      }
    }
    // A binary file's patch is no more than a whole diff would show of it.
    file.withheld = !binary;
    if (binary) {
      head += fmt::format("Binary files {} and {} differ\n", old_label, new_label);
    } else {
      // Gives the line counts so that a reader can see the file did change, although its patch is
      // absent.
      head += fmt::format(
          "[no diff available from GitHub for this file (+{} -{}) — contents not reviewable; do "
          "NOT infer that it is binary or unchanged]\n",
          e.additions, e.deletions);
    }
    if (text_.add(file, head)) ++no_patch_;
  }
}

// Collects the notes in a fixed order: the file ceiling, then missing patches, then what the text
// left out for size. A note appears only where its case arose, and both counts cover all pages
// added.
PrDiff FilesDiff::finish(bool truncated, bool cut_short) {
  std::string notes;
  if (truncated) notes += kFileCeilingNote;
  if (no_patch_ > 0) {
    notes += fmt::format(
        "[note: GitHub returned no patch for {} of {} files (its per-PR diff size limits) — those "
        "files are listed below but their contents are NOT shown and could not be reviewed]\n",
        no_patch_, files_);
  }
  notes += text_.left_out_note(files_);
  return text_.finish(notes, list_cut(truncated, cut_short), files_);
}

// Treats the whole list as one page. The entries are taken by value because add moves their
// patches out.
std::string diff_from_files(std::vector<FileEntry> entries, bool truncated) {
  FilesDiff diff(SIZE_MAX);
  diff.add(entries);
  return diff.finish(truncated).text;
}

std::optional<std::string> get_file_contents(const http::Client& client,
                                             const HostSettings& settings, std::string_view repo,
                                             std::string_view ref, std::string_view path) {
  config::require_env(settings.github_token, "GH_TOKEN");
  // The path and the ref are encoded differently: the ref is a query value, where "/" becomes
  // "%2F" and a space "+".
  const std::string url = fmt::format("{}/repos/{}/contents/{}?ref={}", settings.github_api_base,
                                      repo, percent_encode_path(path), form_encode(ref));
  auto resp = host_send(client, settings, api_get(settings, url), "GitHub getFileContents");
  if (resp.status == 404) return std::nullopt;
  if (!resp.success()) throw refused("GitHub getFileContents", resp, text::kQuoteChars);
  Contents c = decode_body(resp.body, read_contents);
  if (c.encoding == "base64") {
    // GitHub breaks its Base64 into lines, and decode_base64 refuses white space, so it is taken
    // out first. Decoding moves pos past a whole character, which is then copied as it stood.
    std::string compact;
    // Null content counts as empty and yields an empty file, not the nullopt that stands for a
    // missing one.
    std::string_view content = c.content ? std::string_view(*c.content) : std::string_view();
    size_t pos = 0;
    while (pos < content.size()) {
      size_t start = pos;
      if (!text::is_whitespace(text::decode_at(content, pos))) {
        compact.append(content.substr(start, pos - start));
      }
    }
    std::string bytes;
    try {
      bytes = decode_base64(compact);
    } catch (const Error& e) {
      throw Error(fmt::format("GitHub getFileContents: bad base64 ({})", e.message()));
    }
    return require_utf8(std::move(bytes));
  }
  // Over 1 MB the contents API sends no content ("encoding": "none"); the raw
  // media type still serves the file.
  if (c.encoding == "none" && (!c.content || c.content->empty())) {
    // Asks the same address again, ref included, with only the media type changed. It is a request
    // of its own, so its 404 and its refusal are handled anew.
    auto raw = http::Request::get(url);
    raw.bearer(settings.github_token)
        .header("Accept", "application/vnd.github.raw+json")
        .header("X-GitHub-Api-Version", "2022-11-28")
        .header("User-Agent", settings.user_agent);
    auto got = host_send(client, settings, std::move(raw), "GitHub getFileContents", Answer::Text);
    if (got.status == 404) return std::nullopt;
    if (!got.success()) throw refused("GitHub getFileContents", got, text::kQuoteChars);
    return require_utf8(std::move(got.body));
  }
  // Under another encoding, or "none" with content present, the text is passed on as it came; null
  // content gives nullopt, as a 404 does.
  return std::move(c.content);
}

}  // namespace zentrivo::providers::github
