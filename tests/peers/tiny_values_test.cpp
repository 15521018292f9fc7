// Every road that reads a peer's JSON (a code host, OSV, a model, the tool loop's
// model, the MCP client's model) belongs in this table, one row each: the road's answer sits just
// under its size cap and is made of millions of tiny values (a JSON parser makes a node of each),
// where a list is read or beside what the road reads. Each road reads only what it keeps and passes
// the rest over as it reads, so its peak memory stays under 600 MB and it ends as it would on a
// plain answer: the same result or the same error (its processor time is held only to the hang
// bound, far below what reading the answer again and again would take). A page
// holding more items than it asked for keeps the first ones and says so. A road added later gets
// its row here.
// Every listing also gets rows across pages: its page cap of pages, each just under the size cap,
// carrying the largest cursor or next-page address a page can, or full of the items the listing
// meets (others' items, items signed by someone else). What a listing keeps from page to page is
// what the run can use (the bot's own items, a count, a digest of each cursor), so its peak stays
// under 600 MB however many pages it reads. A numbered listing that did not find what it looks
// for on its pages reads them again from the last back, which these hosts answer with empty
// pages. A listing added later gets its rows here too.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "deps/osv.hpp"
#include "drevmoth/loop_runner.hpp"
#include "fakes/bitbucket_server.hpp"
#include "fakes/chat_server.hpp"
#include "fakes/github_server.hpp"
#include "fakes/gitlab_server.hpp"
#include "fakes/osv_server.hpp"
#include "findings/explain.hpp"
#include "http/client.hpp"
#include "llm/chat.hpp"
#include "mcp/framing.hpp"
#include "mcp/sampling.hpp"
#include "mcp/scripted_transport.hpp"
#include "mcp/server.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"
#include "platform/temp_dir.hpp"
#include "providers/common.hpp"
#include "providers/github_threads.hpp"
#include "providers/host_setup.hpp"
#include "providers/mod.hpp"
#include "review/backend.hpp"
#include "review/critique.hpp"
#include "support/git_repo.hpp"
#include "support/hang_guard.hpp"
#include "support/peak_memory.hpp"

namespace zentrivo {
namespace {

using fakes::ChatReply;
using fakes::Fault;

constexpr const char* kHead = "0123456789abcdef0123456789abcdef01234567";

// The address sanitizer's allocator pads every allocation and holds freed memory
// aside a while, so a tree of millions of small nodes costs there several times what
// it costs as shipped: a road's bound below 600 MiB holds in the plain build only.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kShippedAllocator = false;
#else
constexpr bool kShippedAllocator = true;
#endif

// `head`, then `item` repeated with commas between, then `tail`: `bytes` long but
// for less than one item.
std::string filled(std::string_view head, size_t bytes, std::string_view tail,
                   std::string_view item = "{}") {
  std::string out(head);
  out.reserve(bytes + item.size());
  const size_t end = bytes - tail.size();
  if (out.size() + item.size() <= end) out += item;
  while (out.size() + item.size() + 1 <= end) out.append(",").append(item);
  out += tail;
  return out;
}

// The size cap an answer is read under.
enum class Cap { HostAnswer, HostText, Osv, Chat, McpLine };

// Answers a tool call "ok" whatever its arguments.
class Probe final : public drevmoth::Tool {
 public:
  std::string name() const override { return "probe"; }
  std::string description() const override { return "probes"; }
  drevmoth::Json parameters() const override { return drevmoth::Json{{"type", "object"}}; }
  drevmoth::ToolResult call(std::string_view) const override {
    return drevmoth::ToolOutput{"ok", false};
  }
};

// The peers on loopback, and the settings that reach them.
struct Peers {
  fakes::GitHubServer gh;
  fakes::GitLabServer gl;
  fakes::BitbucketServer bb;
  fakes::FakeOsvServer osv;
  fakes::FakeChatServer chat;
  test::ScriptedTransport mcp_client;         // an MCP client on the server's standard input
  std::optional<platform::TempDir> checkout;  // made by the rows that read a file
  Config config = providers::testing::host_config();
  providers::HostSettings settings;
  // Last: closed before the fakes stop.
  http::Client client;

  Peers() {
    config.openrouter_api_key = "k";
    config.llm_base_url = chat.base_url();
    config.self_critique = true;
    // A listing that never ends stops here, so a row reads a few pages, not a hundred.
    config.host_limits.pages = 3;
    settings = providers::host_settings(config);
    settings.github_api_base = gh.base_url();
    settings.gitlab_api_base = gl.api_base();
    settings.bitbucket_api_base = bb.api_base();
    settings.ci_status = false;
    gh.put_pull("o/r", 7, "T", "main", kHead, "alice");
    gl.put_mr("g/p", 7,
              nlohmann::ordered_json{
                  {"iid", 7},
                  {"title", "T"},
                  {"sha", kHead},
                  {"diff_refs", {{"base_sha", "b0"}, {"start_sha", "s0"}, {"head_sha", kHead}}}});
    bb.put_pull("w/r", 7, "T", "main", kHead);
  }

  uint64_t cap(Cap c) const {
    switch (c) {
      case Cap::HostAnswer:
        return settings.limits.answer_bytes;
      case Cap::HostText:
        return settings.limits.text_bytes;
      case Cap::Osv:
        return deps::ScanOptions{}.max_reply_bytes;
      case Cap::Chat:
        return llm::kMaxChatReplyBytes;
      case Cap::McpLine:
        return mcp::kMaxLineBytes;
    }
    return 0;
  }

  fakes::HostServer& host(ProviderKind kind) {
    return providers::testing::fake_of(kind, gh, gl, bb);
  }

  std::unique_ptr<providers::Session> session(ProviderKind kind) {
    const char* repo = kind == ProviderKind::GitHub   ? "o/r"
                       : kind == ProviderKind::GitLab ? "g/p"
                                                      : "w/r";
    return providers::open(kind, client, settings, repo, 7);
  }

  // The summary alone, or with one finding on a line the review read.
  std::string post(ProviderKind kind, bool with_finding = false) {
    ReviewPost p{"Summary", {}, {}};
    if (with_finding) {
      p.comments.push_back({"src/a.cc", 2, std::nullopt, "Finding."});
      p.reviewed_paths.push_back("src/a.cc");
    }
    auto url = session(kind)->post_review(p, std::string(kHead));
    return url ? "summary at " + *url : "summary without an address";
  }

  // The dependency scan of one changed package.
  deps::ScanResult scan() {
    return deps::scan(client,
                      {.enabled = true,
                       .max_packages = 100,
                       .api_base = osv.base_url(),
                       .request_timeout = test::kHangBound,
                       .time_limit = test::kHangBound},
                      "diff --git a/Cargo.lock b/Cargo.lock\n--- a/Cargo.lock\n+++ b/Cargo.lock\n"
                      "@@ -0,0 +1,3 @@\n+[[package]]\n+name = \"a\"\n+version = \"1.0.0\"\n");
  }

  // One turn of the tool loop on the next scripted reply, then the final answer.
  std::string loop() {
    auto tools = std::make_shared<drevmoth::ToolRegistry>();
    tools->register_tool(std::make_shared<Probe>());
    drevmoth::ProviderConfig pc;
    pc.base_url = chat.base_url();
    pc.max_retries = 0;
    pc.max_reply_bytes = llm::kMaxChatReplyBytes;
    pc.timeout = test::kHangBound;
    drevmoth::RunnerConfig rc;
    rc.explore_model = "explore";
    rc.final_model = "main";
    rc.max_turns = 1;
    chat.push(ChatReply::content("done"));
    const auto out =
        drevmoth::LoopRunner(drevmoth::Provider(pc), tools, rc).run({"sys", "u", {}, {}});
    using SK = drevmoth::StopReason::Kind;
    return fmt::format("{} turns, {}, final {}", out.turns,
                       out.stop_reason.kind == SK::Answered ? "answered" : "out of turns",
                       out.final_text.value_or("none"));
  }
};

using Arrange = std::function<void(Peers&, size_t room)>;
using Take = std::function<std::string(Peers&)>;

struct Road {
  const char* name;
  Cap cap;
  // Puts the road's answer, `room` bytes long, where the road will read it.
  Arrange answer;
  // Takes the road: what it gave, in short.
  Take take;
  // What it gives; an error ("error: ...") is matched by its start.
  std::string ends;
  // Said in the log (or in the error).
  std::vector<std::string> says = {};
  // How far its peak may grow, in MiB: 600 on every road, less on one whose plain
  // answer of the same size costs far less, so that it stays near that (with the
  // shipped allocator).
  uint64_t peak_mib = 600;
};

void PrintTo(const Road& r, std::ostream* os) {
  *os << r.name;
}

// The next answer on `route` of `kind`'s host: `head`, `item`s filling the room, `tail`.
Arrange host_answer(ProviderKind kind, std::string route, std::string head, std::string tail,
                    std::string item = "{}", int status = 200) {
  return [=](Peers& p, size_t room) {
    p.host(kind).fail(route, Fault::with_status(status, filled(head, room, tail, item)));
  };
}

// The same for GitHub's GraphQL operation `op` ("reviewThreads", "viewer", ...).
Arrange graphql_answer(std::string op, std::string head, std::string tail) {
  return [=](Peers& p, size_t room) {
    p.gh.fail_on("graphql:" + op, 1, Fault::with_status(200, filled(head, room, tail)));
  };
}

// The next chat-completions reply.
Arrange chat_answer(std::string head, std::string tail, int status = 200) {
  return
      [=](Peers& p, size_t room) { p.chat.push(ChatReply::raw(status, filled(head, room, tail))); };
}

// A model's reply whose message content is `head`, tiny values, `tail`.
Arrange content_answer(std::string head, std::string tail) {
  // Room for the reply around the content.
  constexpr size_t kWrapping = 128;
  return [=](Peers& p, size_t room) {
    p.chat.push(ChatReply::content(filled(head, room - kWrapping, tail)));
  };
}

// A model's review as a reply's message content: `head`, `item(0)`, `item(1)`, ... with
// commas between, then `tail`: as many items as fit the room once the reply escapes
// the content's quotes.
Arrange review_content(std::string head, std::string tail,
                       std::function<std::string(size_t)> item) {
  constexpr size_t kWrapping = 128;
  return [=](Peers& p, size_t room) {
    const auto in_reply = [](std::string_view s) {
      return s.size() + static_cast<size_t>(std::count(s.begin(), s.end(), '"'));
    };
    std::string content = head;
    size_t used = kWrapping + in_reply(head) + in_reply(tail);
    for (size_t i = 0;; ++i) {
      const std::string next = item(i);
      const size_t cost = in_reply(next) + (i > 0);
      if (used + cost > room) break;
      content.append(i > 0 ? "," : "").append(next);
      used += cost;
    }
    p.chat.push(ChatReply::content(content + tail));
  };
}

// The `i`th of millions of distinct member names, four characters each.
std::string name_of(size_t i) {
  static constexpr std::string_view kChars =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name;
  for (int k = 0; k < 4; ++k, i /= kChars.size()) name += kChars[i % kChars.size()];
  return name;
}

// An MCP client's call of explain_finding on a file of the checkout, whose finding
// carries `item`s filling the room in `path`; the model answers that it holds.
Arrange explain_call_of(std::string item) {
  return [=](Peers& p, size_t room) {
    p.checkout.emplace("zentrivo-peers");
    std::ofstream(p.checkout->path() / "a.c", std::ios::binary) << "int x;\n";
    p.chat.push(ChatReply::content(R"({"claim":"c","evidence":"e","verdict":"holds"})"));
    const std::string head =
        R"({"id":1,"jsonrpc":"2.0","method":"tools/call","params":{"name":"explain_finding",)"
        R"("arguments":{"repoRoot":)" +
        nlohmann::json(platform::path_to_utf8(p.checkout->path())).dump() +
        R"(,"finding":{"file":"a.c","body":"Null deref.","path":[)";
    p.mcp_client.input.push_back(filled(head, room, "]}}}}", item));
  };
}

std::string lines_of(const std::optional<std::string>& text) {
  if (!text) return "none";
  size_t n = 1;
  for (char c : *text) n += c == '\n';
  return fmt::format("{} lines, the first {}", n, text->substr(0, text->find('\n')));
}

Take title_of(ProviderKind kind) {
  return [kind](Peers& p) { return "title " + p.session(kind)->meta().title.value_or("-"); };
}

Take ci_of(ProviderKind kind) {
  return [kind](Peers& p) {
    p.settings.ci_status = true;
    return lines_of(p.session(kind)->meta().ci_status);
  };
}

Take diff_of(ProviderKind kind) {
  return [kind](Peers& p) {
    const PrDiff diff = p.session(kind)->diff();
    size_t n = 0;
    for (size_t at = diff.text.find("diff --git "); at != std::string::npos;
         at = diff.text.find("diff --git ", at + 1))
      ++n;
    return fmt::format("{} files, {}", n, diff.complete ? "complete" : "cut short");
  };
}

Take post_of(ProviderKind kind) {
  return [kind](Peers& p) { return p.post(kind); };
}

// A GitLab post, and the notes the merge request then holds.
Take gitlab_notes_after_post(bool with_finding) {
  return [with_finding](Peers& p) {
    p.post(ProviderKind::GitLab, with_finding);
    return fmt::format("{} notes", p.gl.notes("g/p", 7).size());
  };
}

const Take kLoop = [](Peers& p) { return p.loop(); };

// A plain review call: its summary, and its findings' suggestions.
const Take kPlainReview = [](Peers& p) {
  PrMeta meta;
  meta.repo = "o/r";
  meta.pr = 7;
  const llm::PromptSections sections;
  const auto got = llm::openrouter_review({p.client, p.config, meta, "d", "SYS", sections});
  std::string out =
      fmt::format("summary {}, {} findings", got.review.summary, got.review.findings.size());
  for (const auto& f : got.review.findings) {
    if (!f.suggestion) continue;
    const size_t breaks =
        static_cast<size_t>(std::count(f.suggestion->begin(), f.suggestion->end(), '\n'));
    out += breaks == f.suggestion->size() && breaks >= 1'000'000
               ? ", a suggestion of millions of empty lines"
               : ", a suggestion of " + lines_of(f.suggestion);
  }
  return out;
};

// The MCP server on the client's line: the tool's verdict, or its error.
const Take kMcpExplain = [](Peers& p) {
  review::HttpBackend backend;
  mcp::Server server(p.config, &backend, p.mcp_client);
  server.handle_line(p.mcp_client.input.front());
  const auto answer = json::Sorted::parse(p.mcp_client.output.at(0));
  const auto& result = answer.at("result");
  const std::string text = result.at("content").at(0).at("text").get<std::string>();
  if (result.contains("isError")) return "tool error: " + text;
  return "verdict " + json::Sorted::parse(text).at("explanation").at("verdict").get<std::string>();
};

constexpr auto GitHub = ProviderKind::GitHub;
constexpr auto GitLab = ProviderKind::GitLab;
constexpr auto Bitbucket = ProviderKind::Bitbucket;

// A JSON string's contents, `bytes` long, that read as added lines of a patch (79
// bytes each, written as 80), the last one cut short when `bytes` says so.
std::string patch_json(size_t bytes) {
  const std::string line = "+" + std::string(77, 'x') + "\\n";
  std::string out;
  out.reserve(bytes);
  while (out.size() + line.size() <= bytes) out += line;
  out.append(bytes - out.size(), 'x');
  return out;
}

// One entry of `kind`'s listing of a pull request's changes (GitHub's Files API,
// GitLab's diffs) changing src/a.c by `patch` (JSON string contents).
std::string diff_entry(ProviderKind kind, std::string_view patch) {
  if (kind == GitHub) return fmt::format(R"({{"filename":"src/a.c","patch":"{}"}})", patch);
  return fmt::format(R"({{"old_path":"src/a.c","new_path":"src/a.c","diff":"{}"}})", patch);
}

// `kind`'s listing of changes as `pages` full pages of 100 copies of `entry`, each
// sent as it is written. With `end`, the listing ends there; without, every page
// names a next one.
void queue_entry_pages(Peers& p, ProviderKind kind, uint64_t pages, const std::string& entry,
                       bool end) {
  for (uint64_t page = 1; page <= pages; ++page) {
    auto fault = Fault::repeated("[", entry + ",", 99, entry + "]");
    if (kind == GitLab && !(end && page == pages))
      fault = std::move(fault).with_header("X-Next-Page", std::to_string(page + 1));
    p.host(kind).fail(kind == GitHub ? "files" : "diffs", std::move(fault));
  }
  if (kind == GitHub && end) p.gh.fail("files", Fault::with_status(200, "[]"));
}

// The page cap of `kind`'s listing of changes, every page full and `room` bytes long.
Arrange full_entry_pages(ProviderKind kind) {
  return [kind](Peers& p, size_t room) {
    if (kind == GitHub) p.gh.fail("pull", Fault::with_status(406, "{}"));  // too large
    const size_t entry_bytes = (room - 2) / 100 - 1;                       // "[", "]" and commas
    const size_t framing = diff_entry(kind, "").size();
    queue_entry_pages(p, kind, providers::kMaxDiffFiles / 100,
                      diff_entry(kind, patch_json(entry_bytes - framing)), /*end=*/false);
  };
}

// ---- listings across pages ----

// The pages one listing reads at most, as the settings give it.
const uint64_t kPageCap = config::HostLimits{}.pages;

// The n-th page (1-based) of a listing `room` bytes long at most; `last` on the
// page that ends it.
using PageOf = std::function<std::string(uint64_t n, bool last, size_t room)>;

// Appends `items` elements of `before`, filler and `after` each, then `tail`, to
// `out`, so that it ends `room` bytes long at most: the elements share the room.
std::string& append_items(std::string& out, size_t items, std::string_view before,
                          std::string_view after, std::string_view tail, size_t room) {
  const size_t fixed = out.size() + tail.size() + items * (before.size() + after.size() + 1);
  const size_t filler = items == 0 || room < fixed ? 0 : (room - fixed) / items;
  out.reserve(room);
  for (size_t i = 0; i < items; ++i) {
    if (i) out += ',';
    out.append(before).append(filler, 'x').append(after);
  }
  return out += tail;
}

// `head`, `items` elements of `before`, filler and `after` each, then `tail`: a page
// of `room` bytes at most whose elements share it.
std::string page_of(std::string_view head, size_t items, std::string_view before,
                    std::string_view after, std::string_view tail, size_t room) {
  std::string out(head);
  return std::move(append_items(out, items, before, after, tail, room));
}

// A page full of `item`s (100, as the listings ask for), the last one empty.
std::string full_page(bool last, std::string_view before, std::string_view after, size_t room) {
  return page_of("[", last ? 0 : 100, before, after, "]", room);
}

// "\n\n_{signature}_" as it ends a text in JSON: an item signed as the bot signs.
std::string signed_end(const Peers& p) {
  return "\\n\\n_" + p.settings.comment_marker + "_";
}

// Every request to `route` of `kind`'s host answered with the next page of a listing
// that runs to the page cap.
Arrange across_pages(ProviderKind kind, std::string route,
                     std::function<PageOf(const Peers&)> pages) {
  return [=](Peers& p, size_t room) {
    p.settings.limits.pages = kPageCap;
    p.host(kind).give_back_freed_memory();
    const PageOf page = pages(p);
    p.host(kind).fail_always(
        route, Fault::pages([=](uint64_t n) { return page(n, n >= kPageCap, room); }));
  };
}

// The same for GitHub's GraphQL operation `op`. The requests that carry a page's
// cursor back are logged without it.
Arrange graphql_pages(std::string op, std::function<PageOf(const Peers&)> pages) {
  return [=](Peers& p, size_t room) {
    p.settings.limits.pages = kPageCap;
    p.gh.give_back_freed_memory();
    p.gh.log_strings_up_to(4096);
    const PageOf page = pages(p);
    p.gh.fail_every("graphql:" + op,
                    Fault::pages([=](uint64_t n) { return page(n, n >= kPageCap, room); }));
  };
}

// A GitHub GraphQL page, built in place: `open`, a pageInfo saying whether a page
// follows (`more`: "hasNextPage" or "hasPreviousPage") and the cursor to it
// (`cursor_key`), the n-th page's own ("{n}-" and `cursor_bytes` of filler), then
// `items` nodes sharing what is left of `room`, and `close`.
std::string graphql_page(std::string_view open, std::string_view more, std::string_view cursor_key,
                         uint64_t n, bool last, size_t cursor_bytes, size_t items,
                         std::string_view before, std::string_view after, std::string_view close,
                         size_t room) {
  std::string out;
  out.reserve(room);
  out.append(open)
      .append(R"("pageInfo":{")")
      .append(more)
      .append(last ? R"(":false,")" : R"(":true,")");
  out.append(cursor_key).append(R"(":")").append(std::to_string(n)).append("-");
  out.append(cursor_bytes, 'c').append(R"("},"nodes":[)");
  return std::move(append_items(out, items, before, after, close, room));
}

// The n-th page of reviewThreads, its cursor `cursor_bytes` long.
std::string threads_page(uint64_t n, bool last, size_t cursor_bytes, size_t items,
                         std::string_view before, std::string_view after, size_t room) {
  return graphql_page(R"({"data":{"repository":{"pullRequest":{"reviewThreads":{)", "hasNextPage",
                      "endCursor", n, last, cursor_bytes, items, before, after, "]}}}}}", room);
}

// The n-th page of a thread's comments read back.
std::string thread_comments_page(uint64_t n, bool last, size_t cursor_bytes, size_t items,
                                 std::string_view before, std::string_view after, size_t room) {
  return graphql_page(R"({"data":{"node":{"comments":{)", "hasPreviousPage", "startCursor", n, last,
                      cursor_bytes, items, before, after, "]}}}}", room);
}

// The largest cursor a page of `room` bytes holds beside a node or two.
size_t largest_cursor(size_t room) {
  return room - 1024;
}

Take thread_count = [](Peers& p) {
  return fmt::format("{} threads", p.session(GitHub)->review_threads().threads.size());
};

Take read_back = [](Peers& p) {
  size_t read = 0;
  providers::github::walk_thread_back(p.client, p.settings, "T1",
                                      [&](const providers::github::ThreadComment&) {
                                        ++read;
                                        return true;
                                      });
  return fmt::format("{} comments read back", read);
};

// A Bitbucket run that posts, through every comments page.
Take bitbucket_posted = [](Peers& p) {
  p.post(Bitbucket);
  return fmt::format("{} comment pages, {} comments", p.bb.requests_to("comments").size(),
                     p.bb.live_comments("w/r", 7).size());
};

// A Bitbucket comments page: `values`, then `next` unless it is the last.
std::string bitbucket_page(const std::string& next, bool last, size_t items,
                           std::string_view before, std::string_view after, size_t room) {
  return page_of(R"({"values":[)", items, before, after,
                 last ? "]}" : R"(],"next":")" + next + R"("})", room);
}

// The address of a comments page but for its number.
std::string bitbucket_pages(const Peers& p) {
  return p.bb.api_base() + "/repositories/w/r/pullrequests/7/comments?pagelen=100&page=";
}

// Where a road reads a list the tiny values are its elements; where it reads a
// record they stand in a member it does not know ("x").
const Road kRoads[] = {
    // ---- GitHub ----
    {"GitHubPullRequest", Cap::HostAnswer,
     host_answer(GitHub, "pull", R"({"title":"T","x":[)", "]}"), title_of(GitHub), "title T"},
    {"GitHubPermission", Cap::HostAnswer,
     host_answer(GitHub, "permission", R"({"permission":"write","x":[)", "]}"),
     [](Peers& p) { return "author " + p.session(GitHub)->meta().author_permission.value_or("-"); },
     "author write"},
    {"GitHubCheckRuns",
     Cap::HostAnswer,
     host_answer(GitHub, "check-runs", R"({"check_runs":[)", "]}"),
     ci_of(GitHub),
     "100 lines, the first - (unnamed check): unknown",
     {"GitHub getCheckRuns: page 1 held"}},
    {"GitHubFilesList",
     Cap::HostText,
     [](Peers& p, size_t room) {
       p.gh.fail("pull", Fault::with_status(406, "{}"));  // the diff is too large
       host_answer(GitHub, "files", "[", "]", R"({"filename":"a"})")(p, room);
     },
     diff_of(GitHub),
     "100 files, cut short",
     {"GitHub getDiff(files): page 1 held"}},
    {"GitHubFileContents", Cap::HostAnswer,
     host_answer(GitHub, "contents", R"({"content":"hello","encoding":"utf-8","x":[)", "]}"),
     [](Peers& p) { return p.session(GitHub)->file_at("main", "a.txt").value_or("absent"); },
     "hello"},
    // Its summary may be among the comments passed over: none is written.
    {"GitHubIssueComments",
     Cap::HostAnswer,
     host_answer(GitHub, "issue-comments", "[", "]", R"({"id":1})"),
     [](Peers& p) {
       p.post(GitHub);
       return fmt::format("{} comment pages, {} summary written",
                          p.gh.requests_to("issue-comments").size(),
                          p.gh.requests_to("post-issue-comment").size());
     },
     "error: GitHub listComments: page 1 held ",
     {"GitHub listComments: page 1 held", "the summary was not written"}},
    {"GitHubSummaryWritten", Cap::HostAnswer,
     host_answer(GitHub, "post-issue-comment", R"({"html_url":"https://u","x":[)", "]}", "{}", 201),
     post_of(GitHub), "summary at https://u"},
    {"GitHubReviewThreads",
     Cap::HostAnswer,
     graphql_answer("reviewThreads",
                    R"({"data":{"repository":{"pullRequest":{"reviewThreads":)"
                    R"({"pageInfo":{"hasNextPage":false},"nodes":[)",
                    "]}}}}}"),
     [](Peers& p) {
       return fmt::format("{} threads", p.session(GitHub)->review_threads().threads.size());
     },
     "0 threads",
     {"GitHub listReviewThreads: page 1 held"}},
    {"GitHubViewer", Cap::HostAnswer,
     graphql_answer("viewer",
                    R"({"data":{"viewer":{"__typename":"User","login":"zentrivo-bot[bot]"}},"x":[)",
                    "]}"),
     [](Peers& p) {
       providers::github::Viewer viewer(p.client, p.settings, "o/r", 7);
       const Actor bot{"zentrivo-bot", Actor::Kind::Bot};
       return std::string(viewer.is(bot) ? "the bot" : "someone else");
     },
     "the bot"},
    {"GitHubThreadReadBack", Cap::HostAnswer,
     graphql_answer("node",
                    R"({"data":{"node":{"comments":{"pageInfo":{"hasPreviousPage":false},)"
                    R"("nodes":[{"body":"b"}]}}},"x":[)",
                    "]}"),
     [](Peers& p) {
       size_t read = 0;
       providers::github::walk_thread_back(p.client, p.settings, "T1",
                                           [&](const providers::github::ThreadComment&) {
                                             ++read;
                                             return true;
                                           });
       return fmt::format("{} comments read back", read);
     },
     "1 comments read back"},
    {"GitHubMutationAnswer", Cap::HostAnswer,
     graphql_answer("resolveReviewThread",
                    R"({"data":{"resolveReviewThread":{"thread":{"id":"T1"}}},"x":[)", "]}"),
     [](Peers& p) {
       providers::github::graphql(
           p.client, p.settings,
           "mutation($tid:ID!){ resolveReviewThread(input:{threadId:$tid}){ thread{ id } } }",
           json::Sorted{{"tid", "T1"}});
       return std::string("resolved");
     },
     "resolved"},

    // ---- GitLab ----
    {"GitLabMergeRequest", Cap::HostAnswer,
     host_answer(GitLab, "mr", R"({"title":"T","x":[)", "]}"), title_of(GitLab), "title T"},
    {"GitLabDiffs",
     Cap::HostText,
     host_answer(GitLab, "diffs", "[", "]"),
     diff_of(GitLab),
     "100 files, cut short",
     {"GitLab getDiff: page 1 held"}},
    {"GitLabUser", Cap::HostAnswer, host_answer(GitLab, "user", R"({"id":1,"x":[)", "]}"),
     gitlab_notes_after_post(false), "1 notes"},
    {"GitLabDiffRefs", Cap::HostAnswer,
     host_answer(GitLab, "mr",
                 std::string(R"({"diff_refs":{"base_sha":"b0","start_sha":"s0","head_sha":")") +
                     kHead + R"("},"x":[)",
                 "]}"),
     gitlab_notes_after_post(true), "2 notes"},
    // Every page full: the listing stops at the page cap, and the post goes on
    // without clearing earlier notes or posting its comment.
    {"GitLabDiscussions",
     Cap::HostAnswer,
     [](Peers& p, size_t room) {
       p.gl.fail_always("discussions", Fault::pages([room](uint64_t) {
                          return filled("[", room, "]", R"({"id":"a"})");
                        }));
     },
     gitlab_notes_after_post(true),
     "1 notes",
     {"GitLab listDiscussions: page 1 held",
      "could not list the earlier notes of g/p!7 to clear them (GitLab listDiscussions: stopped "
      "after 3 pages",
      "1 inline comment(s) not posted"}},
    // Full pages of discussions, each holding notes that are not the bot's.
    {"GitLabDiscussionNotes",
     Cap::HostAnswer,
     [](Peers& p, size_t room) {
       const std::string notes = filled("", room / 100 - 32, "", R"({"id":1})");
       auto page = std::make_shared<std::string>("[");
       for (int i = 0; i < 100; ++i)
         page->append(i ? "," : "").append(R"({"id":"d","notes":[)").append(notes).append("]}");
       *page += "]";
       p.gl.fail_always("discussions", Fault::pages([page](uint64_t) { return *page; }));
     },
     gitlab_notes_after_post(true),
     "1 notes",
     {"could not list the earlier notes of g/p!7 to clear them (GitLab listDiscussions: stopped "
      "after 3 pages",
      "1 inline comment(s) not posted"}},
    {"GitLabDiscussionNotePosition", Cap::HostAnswer,
     host_answer(GitLab, "discussions",
                 R"([{"id":"d1","notes":[{"id":5,"body":"x","position":{"x":[)", "]}}]}]"),
     gitlab_notes_after_post(true), "2 notes"},
    // Its summary may be among the notes passed over: none is written.
    {"GitLabNotes",
     Cap::HostAnswer,
     host_answer(GitLab, "notes", "[", "]", R"({"id":1})"),
     [](Peers& p) {
       p.post(GitLab);
       return fmt::format("{} note pages, {} notes", p.gl.requests_to("notes").size(),
                          p.gl.notes("g/p", 7).size());
     },
     "error: GitLab listNotes: page 1 held ",
     {"GitLab listNotes: page 1 held", "the summary was not written"}},
    {"GitLabNotePosition", Cap::HostAnswer,
     host_answer(GitLab, "notes", R"([{"id":1,"body":"x","position":[)", "]}]"),
     gitlab_notes_after_post(false), "1 notes"},
    {"GitLabDraftNotes",
     Cap::HostAnswer,
     host_answer(GitLab, "drafts", "[", "]"),
     [](Peers& p) {
       p.post(GitLab, true);
       return fmt::format("{} notes, {} drafts", p.gl.notes("g/p", 7).size(),
                          p.gl.drafts("g/p", 7).size());
     },
     "2 notes, 0 drafts",
     {"GitLab list draft_notes: page 1 held",
      "GitLab batched review failed for g/p!7 (draft notes from another author are pending)"}},
    {"GitLabNoteSaved", Cap::HostAnswer,
     host_answer(GitLab, "note_create", R"({"web_url":"https://u","x":[)", "]}", "{}", 201),
     post_of(GitLab), "summary at https://u"},

    // ---- Bitbucket ----
    {"BitbucketPullRequest", Cap::HostAnswer,
     host_answer(Bitbucket, "pull", R"({"title":"T","x":[)", "]}"), title_of(Bitbucket), "title T"},
    {"BitbucketStatuses",
     Cap::HostAnswer,
     host_answer(Bitbucket, "statuses", R"({"values":[)", "]}"),
     ci_of(Bitbucket),
     "50 lines, the first - (unnamed build): unknown",
     {"Bitbucket getStatuses: page 1 held"}},
    {"BitbucketComments",
     Cap::HostAnswer,
     host_answer(Bitbucket, "comments", R"({"values":[)", "]}", R"({"id":1})"),
     [](Peers& p) {
       p.post(Bitbucket);
       return fmt::format("{} comments", p.bb.live_comments("w/r", 7).size());
     },
     // Its summary may be among the comments passed over: none is written.
     "error: Bitbucket listComments: page 1 held ",
     {"Bitbucket listComments: page 1 held", "the summary was not written"}},
    // Asked only when a signed comment is listed.
    {"BitbucketUser", Cap::HostAnswer,
     [](Peers& p, size_t room) {
       const auto me = fakes::BitbucketServer::account("bot");
       p.bb.set_me(me);
       p.bb.add_comment("w/r", 7, "Old summary\n\n_" + p.config.comment_marker + "_", me);
       host_answer(Bitbucket, "user", R"({"uuid":"{bot-uuid}","x":[)", "]}")(p, room);
     },
     [](Peers& p) {
       p.post(Bitbucket);
       const auto comments = p.bb.live_comments("w/r", 7);
       return fmt::format("{} comments, edited {} times", comments.size(), comments.at(0).edits);
     },
     "1 comments, edited 1 times"},
    {"BitbucketCommentCreated", Cap::HostAnswer,
     host_answer(Bitbucket, "comment_post", R"({"links":{"html":{"href":"https://u"}},"x":[)", "]}",
                 "{}", 201),
     post_of(Bitbucket), "summary at https://u"},

    // ---- diffs rebuilt from a listing's pages ----
    // Every page full and near the cap, up to the page cap: the diff holds what a
    // diff read whole may be, and counts the files past that.
    {"GitHubFilesPages",
     Cap::HostText,
     full_entry_pages(GitHub),
     diff_of(GitHub),
     "101 files, cut short",
     {"GitHub getDiff(files): a file's text would take the rebuilt diff past 67108864 bytes"}},
    {"GitLabDiffsPages",
     Cap::HostText,
     full_entry_pages(GitLab),
     diff_of(GitLab),
     "101 files, cut short",
     {"GitLab getDiff: a file's text would take the rebuilt diff past 67108864 bytes"}},

    // ---- OSV ----
    {"OsvBatch",
     Cap::Osv,
     [](Peers& p, size_t room) {
       p.osv.reply_batch({200, filled(R"({"results":[{},)", room, "]}")});
     },
     [](Peers& p) {
       const auto r = p.scan();
       return fmt::format("{} advisories, {}", r.advisories.size(),
                          r.status == deps::ScanStatus::Failed ? "failed" : "not failed");
     },
     "0 advisories, failed",
     {"OSV querybatch: "}},
    {"OsvDetail", Cap::Osv,
     [](Peers& p, size_t room) {
       p.osv.affect("crates.io", "a", "1.0.0", {"TINY-1"});
       p.osv.detail("TINY-1", filled(R"({"summary":"tiny","affected":[)", room, "]}"));
     },
     [](Peers& p) {
       const auto r = p.scan();
       return fmt::format("{} advisories, the first {}", r.advisories.size(),
                          r.advisories.empty() ? "-" : r.advisories[0].summary);
     },
     "1 advisories, the first tiny"},

    // ---- models ----
    {"ModelReview", Cap::Chat,
     chat_answer(R"({"choices":[{"message":{"content":)"
                 R"("{\"summary\":\"s\",\"recommendation\":\"r\"}"}},)",
                 "]}"),
     [](Peers& p) {
       PrMeta meta;
       meta.repo = "o/r";
       meta.pr = 7;
       const llm::PromptSections sections;
       const auto got = llm::openrouter_review({p.client, p.config, meta, "d", "SYS", sections});
       return fmt::format("summary {}, {} findings", got.review.summary,
                          got.review.findings.size());
     },
     "summary s, 0 findings"},
    {"ModelCritique",
     Cap::Chat,
     content_answer("[", "]"),
     [](Peers& p) {
       review::HttpBackend backend;
       PrMeta meta;
       meta.repo = "o/r";
       llm::Finding f;
       f.body = "Null deref.";
       const auto kept = review::self_critique(p.config, backend, meta, "d", {f});
       return fmt::format("{} findings, the first {}", kept.size(), kept.at(0).body);
     },
     "1 findings, the first Null deref.",
     {"self-critique failed (Critique returned "}},
    {"ModelExplanation",
     Cap::Chat,
     content_answer(R"({"claim":"c","evidence":"e","verdict":[)", "]}"),
     [](Peers& p) {
       test::GitRepo repo;
       repo.write("a.c", "int x;\n");
       repo.commit_all("base");
       review::HttpBackend backend;
       findings::explain_finding(p.config, backend, repo.path().string(),
                                 {"a.c", 1, "Null deref.", std::nullopt, std::nullopt},
                                 std::nullopt);
       return std::string("explained");
     },
     R"(error: parsing the explanation: {"claim":"c","evidence":"e","verdict":[{},{},)",
     {"invalid type: sequence, expected enum ExplanationVerdict"}},

    // The MCP client's model, asked through sampling.
    {"McpSamplingReply", Cap::McpLine,
     [](Peers& p, size_t room) {
       p.mcp_client.input.push_back(filled(
           R"({"id":1000000,"jsonrpc":"2.0","result":{"content":{"text":"the reply","type":"text"},"x":[)",
           room, "]}}"));
     },
     [](Peers& p) { return mcp::SamplingChannel(p.mcp_client).create_message("s", "u", 1); },
     "the reply"},

    // ---- what a reader passes over or keeps only in part, however many there are ----
    // Each stays near a plain answer of the same size, far under 600 MiB: one long
    // string where the road reads a text; on an MCP line, the same tiny values where
    // nothing reads them, since the server holds a tree of every line.
    // A suggestion's strings are joined as they are read, not held one by one (one
    // long string: 160 MiB).
    {"ModelReviewSuggestionOfEmptyStrings",
     Cap::Chat,
     review_content(R"({"summary":"s","recommendation":"r","findings":[{"body":"b","suggestion":[)",
                    "]}]}", [](size_t) { return std::string(R"("")"); }),
     kPlainReview,
     "summary s, 1 findings, a suggestion of millions of empty lines",
     {},
     160},
    // Members the review does not know, each given once, and the first given again:
    // a repeat is found without holding every name whole (one unknown member holding
    // one long string: 128 MiB). Their time beside passing them over: json_bench.
    {"ModelReviewUnknownMembers",
     Cap::Chat,
     review_content(R"({"summary":"s","recommendation":"r",)", "}",
                    [](size_t i) { return fmt::format(R"("{}":0)", name_of(i)); }),
     kPlainReview,
     "summary s, 0 findings",
     {},
     128},
    {"ModelReviewUnknownMembersTheFirstRepeated",
     Cap::Chat,
     review_content(R"({"summary":"s","recommendation":"r",)",
                    fmt::format(R"(,"{}":1}})", name_of(0)),
                    [](size_t i) { return fmt::format(R"("{}":0)", name_of(i)); }),
     kPlainReview,
     fmt::format("error: could not parse review JSON (duplicate field `{}` at line 1 column ",
                 name_of(0)),
     {},
     128},
    // A finding's `path` (the file as get-findings names it) that is no text is passed
    // over unbuilt, flat or nested (the same values where nothing reads them: 224 and
    // 233 MiB).
    {"McpExplainPathOfTinyValues",
     Cap::McpLine,
     explain_call_of("[]"),
     kMcpExplain,
     "verdict holds",
     {},
     260},
    {"McpExplainPathOfNestedValues",
     Cap::McpLine,
     explain_call_of("[[[[]]]]"),
     kMcpExplain,
     "verdict holds",
     {},
     280},

    // ---- the tool loop's model ----
    {"ToolLoopContent", Cap::Chat,
     chat_answer(R"({"choices":[{"message":{"role":"assistant","content":[)", "]}}]}"), kLoop,
     "2 turns, answered, final done"},
    {"ToolLoopArgumentsArray", Cap::Chat,
     chat_answer(R"({"choices":[{"message":{"role":"assistant","content":null,"tool_calls":)"
                 R"([{"id":"c1","type":"function","function":{"name":"probe","arguments":[)",
                 "]}}]}}]}"),
     kLoop, "2 turns, out of turns, final done"},
    {"ToolLoopArgumentsString", Cap::Chat,
     chat_answer(R"({"choices":[{"message":{"role":"assistant","content":null,"tool_calls":)"
                 R"([{"id":"c1","type":"function","function":{"name":"probe","arguments":"[)",
                 R"(]"}}]}}]})"),
     kLoop, "2 turns, out of turns, final done"},
    {"ToolLoopUnknownMember", Cap::Chat,
     chat_answer(R"({"choices":[{"message":{"role":"assistant","content":"hi"}}],"x":[)", "]}"),
     kLoop, "2 turns, answered, final done"},
    {"ToolLoopExtraChoices", Cap::Chat,
     chat_answer(R"({"choices":[{"message":{"role":"assistant","content":"hi"}},)", "]}"), kLoop,
     "2 turns, answered, final done"},
    // Every call is owed a result, but not a history that no request could carry.
    {"ToolLoopToolCalls", Cap::Chat,
     chat_answer(R"({"choices":[{"message":{"role":"assistant","content":null,"tool_calls":[)",
                 "]}}]}"),
     kLoop, "error: the conversation outgrew its budget: the next request would carry at least "},
    {"ToolLoopErrorBody", Cap::Chat, chat_answer("[", "]", 500), kLoop,
     "error: provider returned 500: [{},{},{},"},
};

// Each listing read to its page cap, every page just under the cap.
const Road kListingsAcrossPages[] = {
    {"GitHubThreadCursors", Cap::HostAnswer,
     graphql_pages("reviewThreads",
                   [](const Peers&) -> PageOf {
                     return [](uint64_t n, bool last, size_t room) {
                       return threads_page(n, last, largest_cursor(room), 0, "", "", room);
                     };
                   }),
     thread_count, "0 threads"},
    {"GitHubThreadsOfOthers", Cap::HostAnswer,
     graphql_pages("reviewThreads",
                   [](const Peers& p) -> PageOf {
                     const std::string after =
                         signed_end(p) +
                         R"(","author":{"__typename":"User","login":"mallory"}}]}})";
                     return [after](uint64_t n, bool last, size_t room) {
                       return threads_page(n, last, 8, 100,
                                           R"({"id":"T","comments":{"nodes":[{"body":")", after,
                                           room);
                     };
                   }),
     thread_count, "0 threads"},
    {"GitHubThreadCommentCursors", Cap::HostAnswer,
     graphql_pages("node",
                   [](const Peers&) -> PageOf {
                     return [](uint64_t n, bool last, size_t room) {
                       return thread_comments_page(n, last, largest_cursor(room), 1, R"({"body":")",
                                                   R"("})", room);
                     };
                   }),
     read_back, "100 comments read back"},
    {"GitHubThreadCommentsOfOthers", Cap::HostAnswer,
     graphql_pages("node",
                   [](const Peers& p) -> PageOf {
                     const std::string after =
                         signed_end(p) + R"(","author":{"__typename":"User","login":"mallory"}})";
                     return [after](uint64_t n, bool last, size_t room) {
                       return thread_comments_page(n, last, 8, 100, R"({"body":")", after, room);
                     };
                   }),
     read_back, "10000 comments read back"},
    {"GitHubIssueCommentsOfOthers", Cap::HostAnswer,
     across_pages(GitHub, "issue-comments",
                  [](const Peers& p) -> PageOf {
                    const std::string after =
                        signed_end(p) + R"(","user":{"login":"mallory","type":"User"}})";
                    return [after](uint64_t, bool last, size_t room) {
                      return full_page(last, R"({"id":1,"body":")", after, room);
                    };
                  }),
     [](Peers& p) {
       p.post(GitHub);
       return fmt::format("{} comment pages, {} summary written",
                          p.gh.requests_to("issue-comments").size(),
                          p.gh.requests_to("post-issue-comment").size());
     },
     "200 comment pages, 1 summary written"},
    // Three pages at most, and every run kept: its line is what the review reads.
    {"GitHubCheckRuns", Cap::HostAnswer,
     across_pages(GitHub, "check-runs",
                  [](const Peers&) -> PageOf {
                    return [](uint64_t, bool, size_t room) {
                      return page_of(R"({"check_runs":[)", 100, R"({"name":")", R"("})", "]}",
                                     room);
                    };
                  }),
     [](Peers& p) {
       p.settings.ci_status = true;
       const auto ci = p.session(GitHub)->meta().ci_status;
       return fmt::format("{} check lines", ci ? std::count(ci->begin(), ci->end(), '\n') + 1 : 0);
     },
     "300 check lines"},
    {"GitLabNotesOfOthers", Cap::HostAnswer,
     across_pages(GitLab, "notes",
                  [](const Peers& p) -> PageOf {
                    const std::string after = signed_end(p) + R"(","author":{"id":99}})";
                    return [after](uint64_t, bool last, size_t room) {
                      return full_page(last, R"({"id":1,"body":")", after, room);
                    };
                  }),
     [](Peers& p) {
       p.post(GitLab);
       return fmt::format("{} note pages, {} notes", p.gl.requests_to("notes").size(),
                          p.gl.notes("g/p", 7).size());
     },
     "200 note pages, 1 notes"},
    {"GitLabDraftNotesOfOthers",
     Cap::HostAnswer,
     across_pages(GitLab, "drafts",
                  [](const Peers& p) -> PageOf {
                    const std::string after = signed_end(p) + R"(","author_id":99})";
                    return [after](uint64_t, bool last, size_t room) {
                      return full_page(last, R"({"id":1,"note":")", after, room);
                    };
                  }),
     [](Peers& p) {
       p.post(GitLab, true);
       return fmt::format("{} draft pages, {} notes", p.gl.requests_to("drafts").size(),
                          p.gl.notes("g/p", 7).size());
     },
     "200 draft pages, 2 notes",
     {"GitLab batched review failed for g/p!7 (draft notes from another author are pending)"}},
    {"GitLabDiscussionNotesOfOthers", Cap::HostAnswer,
     across_pages(
         GitLab, "discussions",
         [](const Peers& p) -> PageOf {
           const std::string after =
               signed_end(p) +
               R"(","position":{"new_path":"src/a.cc","new_line":2},"author":{"id":99}}]})";
           return [after](uint64_t, bool last, size_t room) {
             return full_page(last, R"({"id":"d","notes":[{"id":1,"body":")", after, room);
           };
         }),
     [](Peers& p) {
       p.post(GitLab, true);
       return fmt::format("{} discussion pages, {} notes", p.gl.requests_to("discussions").size(),
                          p.gl.notes("g/p", 7).size());
     },
     "200 discussion pages, 2 notes"},
    // libcurl takes an address of 8,000,000 bytes at most; a fragment fills this
    // one, so the host's request line stays short while the listing meets it whole.
    {"BitbucketNextAddresses", Cap::HostAnswer,
     across_pages(Bitbucket, "comments",
                  [](const Peers& p) -> PageOf {
                    return [base = bitbucket_pages(p)](uint64_t n, bool last, size_t room) {
                      std::string next = base + std::to_string(n + 1) + "#";
                      next.append(7'990'000 - next.size(), 'f');
                      return bitbucket_page(next, last, 0, "", "", room);
                    };
                  }),
     bitbucket_posted, "100 comment pages, 1 comments"},
    {"BitbucketCommentsOfOthers", Cap::HostAnswer,
     across_pages(Bitbucket, "comments",
                  [](const Peers& p) -> PageOf {
                    const std::string after =
                        signed_end(p) + R"("},"user":{"uuid":"{mallory-uuid}"}})";
                    return [after, base = bitbucket_pages(p)](uint64_t n, bool last, size_t room) {
                      return bitbucket_page(base + std::to_string(n + 1), last, last ? 0 : 100,
                                            R"({"id":1,"content":{"raw":")", after, room);
                    };
                  }),
     bitbucket_posted, "100 comment pages, 1 comments"},
};

// Takes `road` on its answer and checks what it ends with, what it says, its
// processor time against the hang bound and its peak.
void take_road(const Road& road) {
  Peers peers;
  // Room for the answer's head and the fakes' wrapping under the cap.
  const size_t room = peers.cap(road.cap) - 4096;
  road.answer(peers, room);
  platform::log::Capture logs;
  std::string got;
  const auto start = test::own_cpu_time();
  const auto growth = test::peak_growth([&] {
    try {
      got = road.take(peers);
    } catch (const std::exception& e) {
      got = std::string("error: ") +
            (dynamic_cast<const Error*>(&e) ? static_cast<const Error&>(e).full() : e.what());
    }
  });
  const auto cpu = test::own_cpu_time() - start;
  ::testing::Test::RecordProperty("cpu_s", std::to_string(cpu.count() / 1'000'000));
  EXPECT_LT(cpu, test::kHangBound);
  if (road.ends.starts_with("error: ")) {
    EXPECT_EQ(got.substr(0, road.ends.size()), road.ends) << got.substr(0, 400);
  } else {
    EXPECT_EQ(got.substr(0, 400), road.ends);
  }
  std::string said = got;
  for (const auto& line : logs.lines()) said += "\n" + line.substr(0, 1000);
  for (const auto& part : road.says)
    EXPECT_NE(said.find(part), std::string::npos) << "wanted \"" << part << "\" in: " << said;
  if (!growth) GTEST_SKIP() << "this kernel keeps no resettable peak of resident memory";
  ::testing::Test::RecordProperty("peak_mib", std::to_string(*growth >> 20));
  const uint64_t bound_mib = kShippedAllocator ? road.peak_mib : 600;
  EXPECT_LT(*growth, bound_mib << 20) << "peak grew by " << (*growth >> 20) << " MiB";
}

class PeerAnswersOfTinyValues : public ::testing::TestWithParam<Road> {};

TEST_P(PeerAnswersOfTinyValues, HoldOnlyWhatTheRoadKeeps) {
  take_road(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Roads, PeerAnswersOfTinyValues, ::testing::ValuesIn(kRoads),
                         [](const auto& info) { return std::string(info.param.name); });

class ListingsAcrossPages : public ::testing::TestWithParam<Road> {};

// A hundred answers at the cap are a hundred times one answer's work, well within the
// hang bound, where a listing quadratic in its pages would take hours.
TEST_P(ListingsAcrossPages, KeepOnlyWhatTheRunCanUse) {
#ifndef __linux__
  GTEST_SKIP() << "peak memory is read from /proc, and a hundred pages at the cap measure only it";
#endif
  take_road(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Pages, ListingsAcrossPages, ::testing::ValuesIn(kListingsAcrossPages),
                         [](const auto& info) { return std::string(info.param.name); });

// A diff rebuilt from a listing's pages costs what the same diff read whole costs:
// its text, and one page while that page is written. The same diff of 2000 files,
// about 47 MB, is read whole (GitHub's .diff) and rebuilt from 20 pages of each
// listing; every answer is sent as it is written, so the fake holds none of it.
TEST(RebuiltDiffs, CostAboutTheirText) {
  constexpr uint64_t kPages = 20;
  constexpr size_t kLines = 300;
  Peers peers;
  const std::string patch = patch_json(80 * kLines);
  std::string section = "diff --git a/src/a.c b/src/a.c\n--- a/src/a.c\n+++ b/src/a.c\n";
  for (size_t i = 0; i < kLines; ++i) section += "+" + std::string(77, 'x') + "\n";
  const uint64_t files = kPages * 100;
  const uint64_t text_bytes = section.size() * files;

  auto whole_answer = Fault::repeated("", section, files, "");
  whole_answer.content_type = "text/plain; charset=utf-8";
  peers.gh.fail("pull", std::move(whole_answer));
  PrDiff whole;
  const auto whole_growth = test::peak_growth([&] { whole = peers.session(GitHub)->diff(); });
  ASSERT_EQ(whole.text.size(), text_bytes);
  if (whole_growth) RecordProperty("whole_peak_mib", std::to_string(*whole_growth >> 20));

  std::vector<std::pair<std::string, std::optional<uint64_t>>> growths;
  for (const ProviderKind kind : {GitHub, GitLab}) {
    const std::string name(providers::kind_name(kind));
    SCOPED_TRACE(name);
    if (kind == GitHub) peers.gh.fail("pull", Fault::with_status(406, "{}"));  // too large
    queue_entry_pages(peers, kind, kPages, diff_entry(kind, patch), /*end=*/true);
    PrDiff rebuilt;
    growths.emplace_back(name, test::peak_growth([&] { rebuilt = peers.session(kind)->diff(); }));
    EXPECT_TRUE(rebuilt.text == whole.text) << "rebuilt " << rebuilt.text.size() << " bytes";
    EXPECT_TRUE(rebuilt.complete);
  }
  if (!whole_growth) GTEST_SKIP() << "this kernel keeps no resettable peak of resident memory";
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine: a peak is not the "
                  "program's";
#endif
  for (const auto& [name, growth] : growths) {
    SCOPED_TRACE(name);
    if (!growth) GTEST_SKIP() << "this kernel keeps no resettable peak of resident memory";
    RecordProperty(name + "_peak_mib", std::to_string(*growth >> 20));
    EXPECT_LT(*growth, text_bytes / 10 * 13)
        << "peak grew by " << (*growth >> 20) << " MiB for " << (text_bytes >> 20)
        << " MiB of text; read whole, by " << (*whole_growth >> 20) << " MiB";
  }
}

}  // namespace
}  // namespace zentrivo
