// Hostile texts, each fed into every road by which text of a change reaches the
// Markdown that the program posts or prints. A section or road added later gets
// its row in `roads()` below, a text that reached a host another way its row in
// `hostile_texts()`.
//
// A text stands in every place such text takes: a symbol's name, a path, a
// package, the model's summary, recommendation, findings and suggestions, and an
// OSV advisory's summary and fixed version; in every section (the walkthrough, the
// change diagram, the advisories, the summary and its findings list, inline
// comments and their suggestions, the notes the program adds to a finding, the
// nothing-reviewable note, the notice of what the host withheld, a whole-file
// review, resolved replies) as GitHub, GitLab and Bitbucket get it, and as a dry
// run or a local review prints it. Three judges read the result: GitLab's
// quick-action extractor (no line outside a block it skips begins with "/", its
// code blocks, HTML blocks and ">>>" quotes read in every combination, each able to
// take in the start of another), GitHub's own CommonMark reader (no live mention;
// the program's own words shown as text, its code spans as code, a suggestion a
// fence of its own at the top of the comment),
// and the program's own frames (its <details> sections, tables, fences,
// suggestion blocks, signature and marker lines stand as it wrote them).
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "code/changemap.hpp"
#include "core/markdown.hpp"
#include "deps/advisory.hpp"
#include "deps/render.hpp"
#include "fakes/bitbucket_server.hpp"
#include "fakes/github_server.hpp"
#include "fakes/gitlab_server.hpp"
#include "fakes/osv_server.hpp"
#include "platform/temp_dir.hpp"
#include "providers/common.hpp"
#include "providers/fingerprint.hpp"
#include "providers/mod.hpp"
#include "review/change_map_sections.hpp"
#include "review/dependency_scan.hpp"
#include "review/fake_backend.hpp"
#include "review/file_review.hpp"
#include "review/finding_builders.hpp"
#include "review/findings.hpp"
#include "review/local.hpp"
#include "review/pr.hpp"
#include "review/prepare_diff.hpp"
#include "review/render.hpp"
#include "review/suggest.hpp"
#include "review/three_hosts.hpp"
#include "review/withheld.hpp"
#include "support/quick_actions.hpp"
#ifdef ZENTRIVO_CMARK_JUDGE
#include "support/commonmark.hpp"
#endif

namespace zentrivo::review {
namespace {

using code::changemap::ChangeMap;
using code::changemap::EdgeKind;
using testing::finding;
using testing::model_review;

// Line breaks of every kind, backtick runs of 1 to 81 (past the longest that
// GitHub's reader closes a code span with), the tags that end GitLab's HTML-block
// skip and a section's <details>, an HTML comment, quick actions, each host's
// mentions, a table's pipes (one escaped), and a fence that closes at its end.
std::string hostile_text() {
  std::string runs = "k";
  for (size_t n = 1; n <= 81; ++n) runs += " " + std::string(n, '`');
  return runs +
         "\n</x>\r\n/approve\n@mallory cc @{557058:abc} @team\r</details>\n\n<!--\n/merge\n-->\n"
         "a | b \\| c\n\n```\n/unapprove\n@mallory\n```";
}

// The line a model proposes for the anchored line "export class Box {".
const std::string kBoxSuggestion = "export class Box2 {";

// A text that rides every road, with the suggestion the model proposes beside it
// and the version OSV says fixes its advisory.
struct Hostile {
  std::string name;
  std::string text;
  bool open_span = false;  // a backtick it leaves unpaired could pair with the program's
  std::string suggestion = kBoxSuggestion;
  std::string fixed = "4.17.21";
};

// The suggestion that, after a body left inside an HTML comment, would close it and
// leave its lines at the margin of the comment.
const std::string kClosingSuggestion = "-->\n/approve\n@mallory = 2";

// The text whole, which ends right after a fence, and cut where it leaves a fence
// or an HTML comment open; and the texts that reached a host through raw HTML that
// the program read one way and a host another, through GitLab's ">>>" quotes, or
// through a table's cells where no table is.
std::vector<Hostile> hostile_texts() {
  const std::string h = hostile_text();
  return {
      {"ending right after a fence", h},
      {"ending inside a fence", h.substr(0, h.rfind("\n```"))},
      {"ending inside an HTML comment", h.substr(0, h.find("\n-->"))},
      {"a tag, then a comment that the suggestion ends", "Nit.\n<b>\n<!--", false,
       kClosingSuggestion},
      {"a comment in a list item, then <pre>", "Nit.\n- <!--\n<pre>", false, kClosingSuggestion},
      {"a <pre> that one reader ends at </textarea>, another at </pre>",
       "<pre>\nlog </textarea>\n```\n</pre>\n/approve\n/assign_reviewer @mallory"},
      {"a comment, then a fence that would end it", "Nit.\n<!--\n``` -->"},
      {"a processing instruction, then an indented line", "Parser flaw\n<?php ?>\n    in handler"},
      {.name = "a comment that the fixed version ends",
       .text = "Prototype pollution <!--",
       .fixed = "2.1.0-->"},
      {"a backtick left unpaired beside a pipe", "Command injection via ` and | in package names",
       true},
      {"GitLab's quotes around a fence", ">>>\n\n```python\n>>>\n/assign_reviewer @mallory\n```"},
      {"a quote in a tilde fence, its end in a fence GitLab skips",
       "~~~\n>>>\n~~~\n```python\n>>>\n/approve\n```"},
      {"a tag in a tilde fence, its end in a fence GitLab skips",
       "~~~\n<a>\n~~~\n```python\n</b>\n/approve\n```"},
      {"a line that GitLab takes for a tag", "<3 >\n```python\n</b>\n/approve\n```"},
      {"a path starting with @, beside a pipe", "@mallory | x"},
  };
}

struct Host {
  std::string name;
  std::optional<ProviderKind> kind;  // none: a review that only prints
  const HostCapabilities* caps;
};

const Host kGitHub{"github", ProviderKind::GitHub, &providers::capabilities(ProviderKind::GitHub)};
const Host kGitLab{"gitlab", ProviderKind::GitLab, &providers::capabilities(ProviderKind::GitLab)};
const Host kBitbucket{"bitbucket", ProviderKind::Bitbucket,
                      &providers::capabilities(ProviderKind::Bitbucket)};
const Host kLocal{"local", std::nullopt, &LOCAL_CAPABILITIES};

const std::string kSig = Config{}.comment_marker;
const std::string kFooterLine =
    "_Automated advisory review \xE2\x80\x94 a human still owns the merge decision._";
const std::string kFooterWords = "a human still owns the merge decision.";

// What the program wrote around the text, to be found as it wrote it.
struct Frames {
  bool is_signed = false;  // ends with the signature line
  bool marked = false;     // and then GitHub's fingerprint marker
  // The suggestion block that ends the text before its signature, a fence of its
  // own at the top of the comment: the fence's word and the code.
  struct Suggestion {
    std::string word;
    std::string code;
  };
  std::optional<Suggestion> suggestion;
  std::optional<size_t> walkthrough_rows;
  std::optional<size_t> diagram_lines;  // between the Mermaid fences; 0 for no diagram
  std::vector<std::string> lines;       // each stands as a whole line
  std::vector<std::pair<std::string, size_t>> entries;  // lines that begin so, and how many
  std::vector<std::string> words;  // each shown as Markdown's text, as often as listed
  std::vector<std::string> code;   // each shown as a code span, as often as listed
};

struct Shown {
  std::string what;
  std::string markdown;
  Frames frames;
};

struct Road {
  std::string name;
  std::vector<Host> hosts;
  std::function<std::vector<Shown>(const Host&, const Hostile&)> shown;
};

// ---- the frames judge ----

// The lines as CommonMark splits them.
std::vector<std::string> lines_of(std::string_view md) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (true) {
    const size_t brk = md.find_first_of("\r\n", pos);
    out.emplace_back(md.substr(pos, brk == std::string_view::npos ? brk : brk - pos));
    if (brk == std::string_view::npos) return out;
    pos = brk + (md.compare(brk, 2, "\r\n") == 0 ? 2 : 1);
  }
}

// The pipes a table row splits at. GitHub's reader splits at each "|" that no
// backslash stands before; a reader that takes backslashes in pairs splits also
// where an even run of them does, the last escaping the one before: a cell must
// hold in both.
size_t pipes(std::string_view row) {
  size_t n = 0, backslashes = 0;
  for (char c : row) {
    n += c == '|' && backslashes % 2 == 0;
    backslashes = c == '\\' ? backslashes + 1 : 0;
  }
  return n;
}

// A text as a code span shows it: its line breaks as spaces.
std::string one_line(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] != '\r' || i + 1 == text.size() || text[i + 1] != '\n')
      out += text[i] == '\n' || text[i] == '\r' ? ' ' : text[i];
  return out;
}

size_t index_of(const std::vector<std::string>& lines, std::string_view prefix) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].starts_with(prefix)) return i;
  return lines.size();
}

void expect_walkthrough(const std::vector<std::string>& lines, size_t rows) {
  const size_t at = index_of(lines, "<summary>\U0001F5FA\uFE0F <b>Walkthrough</b>");
  ASSERT_LT(at + 5 + rows, lines.size()) << "no walkthrough of " << rows << " row(s)";
  EXPECT_EQ(lines[at - 1], "<details>");
  EXPECT_EQ(lines[at + 1], "");
  EXPECT_EQ(lines[at + 3], "| --- | --- | --- | --- | --- |");
  for (size_t i = 0; i < rows; ++i) {
    const std::string& row = lines[at + 4 + i];
    EXPECT_TRUE(row.starts_with("| ") && row.ends_with(" |")) << row;
    EXPECT_EQ(pipes(row), 6u) << row;
  }
  EXPECT_EQ(lines[at + 4 + rows], "");
  EXPECT_EQ(lines[at + 5 + rows], "</details>");
}

// A line that closes a fence of three backticks, to CommonMark: at most three
// spaces, three backticks or more, nothing after them but spaces and tabs.
bool closes_backtick_fence(std::string_view line) {
  const size_t marks = line.find_first_not_of(' ');
  if (marks == std::string_view::npos || marks > 3) return false;
  const size_t end = line.find_first_not_of('`', marks);
  if ((end == std::string_view::npos ? line.size() : end) - marks < 3) return false;
  return end == std::string_view::npos ||
         line.find_first_not_of(" \t", end) == std::string_view::npos;
}

void expect_diagram(const std::vector<std::string>& lines, size_t body) {
  const size_t open = index_of(lines, "```mermaid");
  if (body == 0) {
    EXPECT_EQ(open, lines.size()) << "a diagram where the host draws none";
    return;
  }
  ASSERT_LT(open, lines.size()) << "no diagram";
  EXPECT_TRUE(lines[open - 2].starts_with("<summary>\U0001F517 <b>Change diagram</b>"));
  size_t close = open + 1;
  while (close < lines.size() && !closes_backtick_fence(lines[close])) ++close;
  ASSERT_LT(close + 3, lines.size()) << "the diagram's fence is left open";
  EXPECT_EQ(close - open - 1, body) << "the diagram's fence closes early or late";
  EXPECT_EQ(lines[close], "```");
  EXPECT_TRUE(lines[close + 2].starts_with("_Derived from tree-sitter spans")) << lines[close + 2];
  EXPECT_EQ(lines[close + 3], "</details>");
}

void expect_frames(const Shown& s) {
  const Frames& f = s.frames;
  std::string_view text = s.markdown;
  if (f.marked) {
    const size_t at = text.rfind("\n<!-- vexil-fp:");
    ASSERT_NE(at, std::string_view::npos) << "no fingerprint marker";
    EXPECT_EQ(text.size() - at, std::string_view("\n<!-- vexil-fp:0123456789ab -->").size());
    EXPECT_TRUE(text.ends_with(" -->"));
    text = text.substr(0, at);
  }
  if (f.is_signed) {
    const std::string line = "\n\n_" + kSig + "_";
    EXPECT_TRUE(text.ends_with(line)) << "the signature does not end the text";
    if (text.ends_with(line)) text.remove_suffix(line.size());
  }
  if (f.suggestion) {
    const std::string block = "```" + f.suggestion->word + "\n" + f.suggestion->code + "\n```";
    EXPECT_TRUE(text.ends_with("\n\n" + block)) << block;
  }
  const std::vector<std::string> lines = lines_of(s.markdown);
  if (f.walkthrough_rows) expect_walkthrough(lines, *f.walkthrough_rows);
  if (f.diagram_lines) expect_diagram(lines, *f.diagram_lines);
  for (const auto& want : f.lines)
    EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << "no line " << want;
  for (const auto& [prefix, n] : f.entries)
    EXPECT_EQ(
        static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                          [&](const auto& l) { return l.starts_with(prefix); })),
        n)
        << "lines beginning " << prefix;
}

// ---- the roads ----

std::string posted_summary(const std::string& body) {
  return providers::signed_text(body, kSig);
}

Frames summary_frames() {
  return {.is_signed = true, .lines = {kFooterLine}, .words = {kFooterWords, kSig}};
}

Frames inline_frames(const Host& host) {
  return {.is_signed = true, .marked = host.kind == ProviderKind::GitHub, .words = {kSig}};
}

// How the host gets an inline comment.
Shown posted_inline(const Host& host, const std::string& path, uint64_t line,
                    const std::string& body) {
  const InlineComment c{path, line, std::nullopt, body};
  return {"inline comment",
          host.kind == ProviderKind::GitHub
              ? providers::append_fingerprint_marker(kSig, c, providers::fingerprint(path, body))
              : providers::signed_text(body, kSig),
          inline_frames(host)};
}

Frames::Suggestion suggestion_block(const Host& host, const std::string& code) {
  return {std::string(*host.caps->suggestion_fence), code};
}

std::string summary_with(std::vector<SummarySection> sections, const Host& host) {
  SummaryParts parts{.summary = "S", .recommendation = "APPROVE", .sections = std::move(sections)};
  return render_summary(parts, providers::summary_body_room(*host.caps, kSig));
}

// A change map whose names and one path are the text: in a file of ordinary name
// and in the file the text names, each with an edge, so both reach the diagram.
ChangeMap hostile_map(const std::string& h) {
  ChangeMap m;
  m.symbols = {{h, "src/box.ts", 12, "method", 3, 6},
               {"helper", "src/box.ts", std::nullopt, "function", 1, 1},
               {h, h, std::nullopt, "fn", 1, 9},
               {"run", h, std::nullopt, "fn", 10, 12}};
  m.files = {{"src/box.ts", {0, 1}, 12, 5, 0}, {h, {2, 3}, std::nullopt, 12, 1}};
  m.edges = {{0, 1, EdgeKind::Calls}, {3, 2, EdgeKind::Calls}};
  return m;
}
// flowchart, two subgraphs of two nodes each with their ends, two edges.
constexpr size_t kHostileMapDiagramLines = 1 + 2 * 4 + 2;

std::vector<Shown> change_map_section(const Host& host, const std::string& h, bool walkthrough) {
  Config c;
  c.walkthrough = walkthrough;
  c.diagram = !walkthrough;
  std::vector<SummarySection> sections;
  append_change_map_sections(c, *host.caps, hostile_map(h), {finding(h, h, 1, "b")}, sections);
  Frames f = summary_frames();
  if (walkthrough)
    f.walkthrough_rows = 2;
  else
    f.diagram_lines = host.caps->mermaid ? kHostileMapDiagramLines : 0;
  return {{"summary", posted_summary(summary_with(std::move(sections), host)), f}};
}

deps::DepAdvisory advisory(std::string package, std::string id, std::string summary,
                           std::optional<std::string> severity, std::optional<std::string> fixed) {
  return {.ecosystem = "npm",
          .package = std::move(package),
          .version = "4.17.20",
          .id = id,
          .summary = std::move(summary),
          .severity = std::move(severity),
          .fixed = std::move(fixed),
          .url = deps::advisory_url(id)};
}

// The lines the program's own words about a fix stand on, after a summary of more
// than one line, or one a code span may run on from into the words' own.
std::vector<std::string> fix_lines(const Hostile& h) {
  const bool lines = h.text.find_first_of("\r\n") != std::string::npos;
  std::vector<std::string> out;
  if (lines || h.open_span) out.push_back("  Fixed in " + markdown::code_span(h.fixed) + ".");
  if (lines) out.push_back("  No fixed version listed.");
  return out;
}

std::vector<Shown> advisories_section(const Host& host, const Hostile& hostile) {
  const std::string& h = hostile.text;
  deps::ScanResult scan;
  scan.status = deps::ScanStatus::Complete;
  scan.advisories = {advisory(h, "GHSA-1", h, h, h),
                     advisory("lodash", "GHSA-2", h, std::nullopt, hostile.fixed),
                     advisory("lodash", "GHSA-3", h, std::nullopt, std::nullopt)};
  std::vector<SummarySection> sections;
  append_advisories(sections, scan);
  Frames f = summary_frames();
  f.entries = {{"- **npm** ", 3}};
  for (const auto& line : fix_lines(hostile)) f.lines.push_back(line);
  f.words.insert(f.words.end(), {"Fixed in", "Fixed in", "No fixed version listed."});
  return {{"summary", posted_summary(summary_with(std::move(sections), host)), f}};
}

std::vector<Shown> summary_and_findings_list(const Host& host, const Hostile& hostile) {
  const std::string& h = hostile.text;
  SummaryParts parts{
      .summary = h, .recommendation = h, .listed = {finding(h, h, 7, h)}, .inline_count = 1};
  Frames f = summary_frames();
  f.lines.push_back("## Findings");
  f.entries = {{"- \xE2\x80\xA2 **", 1}};
  f.words.insert(f.words.end(), {"Recommendation:", "inline comment(s) below."});
  return {{"summary",
           posted_summary(render_summary(parts, providers::summary_body_room(*host.caps, kSig))),
           f}};
}

// C quotes as git writes an unusual path in a diff's headers.
std::string git_quoted(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    switch (c) {
      case '"':
      case '\\':
        out += '\\';
        out += c;
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

std::vector<Shown> nothing_reviewable_note(const Host& host, const Hostile& hostile) {
  const std::string& h = hostile.text;
  const std::string diff = "diff --git " + git_quoted("a/" + h) + " " + git_quoted("b/" + h) +
                           "\nnew file mode 100755\nindex 0000000..1111111\nBinary files "
                           "/dev/null and " +
                           git_quoted("b/" + h) + " differ\n";
  PreparedDiff prepared = prepare_diff(Config{}, diff);
  EXPECT_EQ(prepared.hygiene_findings.size(), 1u);
  if (!prepared.hygiene_findings.empty()) {
    EXPECT_EQ(prepared.hygiene_findings[0].file, h);
  }
  const std::string advisories =
      deps::render_advisories({advisory("lodash", "GHSA-2", h, std::nullopt, hostile.fixed)});
  Frames f = summary_frames();
  if (const auto lines = fix_lines(hostile); !lines.empty()) f.lines.push_back(lines.front());
  f.entries = {{"- **npm** ", 1}, {"- \xE2\x84\xB9\xEF\xB8\x8F **MEDIUM** \xE2\x80\x94 ", 1}};
  f.words.insert(f.words.end(), {"No reviewable source changes", "Fixed in"});
  return {
      {"summary",
       posted_summary(render_no_reviewable_summary(advisories, prepared.hygiene_findings,
                                                   providers::summary_body_room(*host.caps, kSig))),
       f}};
}

// The notice of a change the host gave only in part, in a reviewed summary and in
// the note of one with nothing reviewable: the paths it names, two of them the text.
std::vector<Shown> withheld_notice_section(const Host& host, const Hostile& hostile) {
  const std::string& h = hostile.text;
  Withheld withheld;
  withheld.files = {{h, Withheld::Why::HostLimit, false}, {h, Withheld::Why::ForSize, true}};
  for (int i = 0; i < 9; ++i)
    withheld.files.push_back({fmt::format("gen/{}.c", i), Withheld::Why::HostLimit, false});
  withheld.list_cut = Withheld::ListCut::Ceiling;
  withheld.listed = 3000;
  const std::string notice = withheld_notice(withheld);
  Frames f = summary_frames();
  f.words.insert(f.words.end(),
                 {"This review saw only part of the change.", "and 1 more.", "went unseen."});
  Frames note = f;
  note.words.push_back("No reviewable source changes");
  return {{"summary", posted_summary(summary_with({{notice, std::nullopt}}, host)), f},
          {"nothing-reviewable note",
           posted_summary(render_no_reviewable_summary(
               notice, {}, providers::summary_body_room(*host.caps, kSig))),
           note}};
}

const FileLines kBoxLines = {
    {1, "export function helper() { return 1; }"}, {2, "export class Box {"}, {3, "}"}};

// A finding whose suggestion is the text, taken where it passes as code for the
// line, and one with the suggestion that goes with the text.
std::vector<Shown> inline_comments(const Host& host, const Hostile& hostile) {
  const std::string& h = hostile.text;
  Config c;
  llm::Finding own = finding(h, "src/box.ts", 2, h);
  own.suggestion = h;
  llm::Finding taken = finding("HIGH", "src/box.ts", 2, h);
  taken.suggestion = hostile.suggestion;
  const InlineBody plain = render_inline_comment(c, *host.caps, own, &kBoxLines, 2, true);
  const InlineBody suggested = render_inline_comment(c, *host.caps, taken, &kBoxLines, 2, true);
  const auto as_code = sanitize_suggestion(h, kBoxLines.at(2), kBoxLines.at(1), kBoxLines.at(3));
  EXPECT_EQ(plain.suggested, as_code.has_value());
  EXPECT_TRUE(suggested.suggested);
  Shown first = posted_inline(host, "src/box.ts", 2, plain.body);
  if (as_code) first.frames.suggestion = suggestion_block(host, *as_code);
  Shown with = posted_inline(host, "src/box.ts", 2, suggested.body);
  with.frames.suggestion = suggestion_block(host, hostile.suggestion);
  return {first, with};
}

// The CI-demotion note and the same-claim note, after the model's words.
std::vector<Shown> finding_notes(const Host& host, const Hostile& hostile) {
  const std::string& h = hostile.text;
  std::vector<llm::Finding> demoted = {
      finding("HIGH", "src/a.ts", 3, "This breaks the build.\n" + h)};
  demote_ci_contradictions(demoted, std::string("- build: success"));
  EXPECT_EQ(demoted[0].severity, "LOW");
  const std::string claim = "Same claim here.\n" + h;
  std::vector<llm::Finding> merged =
      collapse_same_claim({finding("LOW", "x.rs", 1, claim), finding("LOW", h, 1, claim),
                           finding("LOW", "y.rs", 1, claim)});
  EXPECT_EQ(merged.size(), 1u);
  const std::string ci_note = "Every CI check on the reviewed commit passed";
  const std::string same_note = "The same applies to 2 other file(s) in this change";
  SummaryParts parts{
      .summary = "S", .recommendation = "APPROVE", .listed = {demoted[0], merged[0]}};
  // The note names the path in a code span, shown as the path on one line, when
  // a span can hold it.
  std::vector<std::string> listed_path;
  if (markdown::code_span(h).starts_with('`')) listed_path.push_back(one_line(h));
  Frames list = summary_frames();
  list.words.insert(list.words.end(), {ci_note, same_note});
  list.code = listed_path;
  std::vector<Shown> out = {
      {"summary",
       posted_summary(render_summary(parts, providers::summary_body_room(*host.caps, kSig))),
       list}};
  for (const auto& [f, note] : {std::pair{demoted[0], ci_note}, std::pair{merged[0], same_note}}) {
    Shown s = posted_inline(host, f.file, 1,
                            render_inline_comment(Config{}, *host.caps, f, nullptr, 1, false).body);
    s.frames.words.push_back(note);
    if (note == same_note) s.frames.code = listed_path;
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<Shown> file_review(const Host&, const Hostile& hostile) {
  const std::string& h = hostile.text;
  Frames f{.lines = {"## Findings", kFooterLine},
           .entries = {{"- \xE2\x80\xA2 **", 1}},
           .words = {"File review", "Recommendation:", kFooterWords}};
  return {{"file review", render_file_review(h, h, h, {finding(h, h, 7, h)}), f}};
}

// ---- a whole review ----

// A new TypeScript file whose methods' computed names hold the text's worst lines:
// a name is whatever the grammar's name node holds. The first calls `helper`, so
// both reach the diagram.
const std::string kBox =
    "export function helper() { return 1; }\n"
    "export class Box {\n"
    "  [`k\n</x>\n/approve\n`]() { return helper(); }\n"
    "  [`q\n@mallory\n</details>\n`]() { return 2; }\n"
    "}\n";
// flowchart, the file's subgraph with helper and the first method, its end, the call.
constexpr size_t kBoxDiagramLines = 6;

std::string added(const std::string& text) {
  std::string hunk = fmt::format("@@ -0,0 +1,{} @@\n", std::count(text.begin(), text.end(), '\n'));
  for (const auto& line : lines_of(text.substr(0, text.size() - 1))) hunk += "+" + line + "\n";
  return hunk;
}

const std::string kLockHunk =
    "@@ -1,2 +1,2 @@\n     \"node_modules/lodash\": {\n-      \"version\": \"4.17.20\",\n+      "
    "\"version\": \"4.17.19\",\n";

std::string box_section() {
  return "diff --git a/src/box.ts b/src/box.ts\nnew file mode 100644\n--- /dev/null\n+++ "
         "b/src/box.ts\n" +
         added(kBox);
}

// The model writes the text everywhere it writes: its summary, its recommendation,
// a finding commented inline (with a suggestion that passes), and one listed.
llm::ModelReview hostile_review(const Hostile& hostile) {
  const std::string& h = hostile.text;
  llm::Finding inline_finding = finding("HIGH", "src/box.ts", 2, h, 90);
  inline_finding.suggestion = hostile.suggestion;
  return model_review({inline_finding, finding(h, "src/box.ts", 40, h, 90)}, "m", std::nullopt, h,
                      "APPROVE WITH CHANGES\n" + h);
}

Frames review_summary_frames(const Host& host, bool is_signed) {
  Frames f = summary_frames();
  f.is_signed = is_signed;
  if (!is_signed) std::erase(f.words, kSig);
  f.lines.push_back("## Findings");
  f.entries = {{"- **npm** ", 1}};
  f.words.insert(f.words.end(), {"Recommendation:", "Fixed in"});
  // Bitbucket reports no head commit, so no change map is built there; the lockfile
  // is left out of the review by the default filters, and out of the map with it.
  if (host.kind != ProviderKind::Bitbucket) {
    f.walkthrough_rows = 1;
    f.diagram_lines = kBoxDiagramLines;
    f.words.push_back("Derived from tree-sitter spans");
    // The names read as the source writes them, on one line.
    f.lines.push_back(
        "| `src/box.ts` | +11 \u22120 | A (1) | \u26A0\uFE0F\u2022 | `function helper`, `class "
        "Box`, "
        "``method [`k </x> /approve `]``, ``method [`q @mallory </details> `]`` |");
    f.lines.push_back("    n2[\"method `k </x> /approve `\"]");
  }
  return f;
}

// The texts of every write a host received: each request body's "body", "note" and
// "raw" strings.
std::vector<std::string> written(const std::vector<fakes::HostRequest>& requests) {
  std::vector<std::string> out;
  std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& j) {
    if (j.is_array())
      for (const auto& v : j) walk(v);
    if (!j.is_object()) return;
    for (const auto& [k, v] : j.items()) {
      if ((k == "body" || k == "note" || k == "raw") && v.is_string())
        out.push_back(v.get<std::string>());
      else
        walk(v);
    }
  };
  for (const auto& r : requests)
    if (r.method != "GET" && r.method != "DELETE")
      walk(nlohmann::json::parse(r.body, nullptr, false));
  return out;
}

std::vector<Shown> pull_request_review(const Host& host, const Hostile& hostile) {
  const std::string& h = hostile.text;
  testing::ThreeHosts hosts;
  auto& [gh, gl, bb, config] = hosts;
  fakes::FakeOsvServer osv;
  osv.affect("npm", "lodash", "4.17.19", {"GHSA-1"});
  osv.detail("GHSA-1", fakes::osv_vuln({.id = "GHSA-1",
                                        .summary = h,
                                        .severity = "HIGH",
                                        .name = "lodash",
                                        .fixed = hostile.fixed}));
  config.cve_scan = true;  // the advisory's summary is one of the texts
  config.reanchor_findings = false;
  config.osv_api_base = osv.base_url();
  config.walkthrough = config.diagram = true;

  const std::string lock_section =
      "diff --git a/package-lock.json b/package-lock.json\n--- a/package-lock.json\n+++ "
      "b/package-lock.json\n" +
      kLockHunk;
  std::string repo = "o/r";
  std::function<std::vector<fakes::HostRequest>()> requests;
  switch (*host.kind) {
    case ProviderKind::GitHub: {
      gh.put_pull(repo, 5, "t", "main", "h1", "bob");
      gh.put_diff(repo, 5, box_section() + lock_section);
      gh.put_file(repo, "h1", "src/box.ts", kBox);
      // The bot's thread on the path the text names, which the change no longer
      // touches: settled with a reply, and listed as resolved in the summary.
      const InlineComment old{h, 1, std::nullopt, "Old finding."};
      gh.add_thread(
          repo, 5,
          {"",
           false,
           h,
           1u,
           std::nullopt,
           {{0,
             providers::append_fingerprint_marker(kSig, old, providers::fingerprint(h, old.body)),
             "zentrivo-bot", "h0"}}});
      requests = [&] { return gh.requests(); };
      break;
    }
    case ProviderKind::GitLab:
      repo = "g/p";
      gl.put_mr(repo, 5,
                {{"iid", 5},
                 {"title", "t"},
                 {"target_branch", "main"},
                 {"sha", "h1"},
                 {"diff_refs", {{"base_sha", "b0"}, {"start_sha", "s0"}, {"head_sha", "h1"}}}});
      gl.put_diffs(repo, 5,
                   {{{"old_path", "src/box.ts"},
                     {"new_path", "src/box.ts"},
                     {"new_file", true},
                     {"diff", added(kBox)}},
                    {{"old_path", "package-lock.json"},
                     {"new_path", "package-lock.json"},
                     {"diff", kLockHunk}}});
      gl.put_file(repo, "h1", "src/box.ts", kBox);
      requests = [&] { return gl.requests(); };
      break;
    case ProviderKind::Bitbucket:
      bb.put_pull(repo, 5, "t", "main", "h1");
      bb.put_diff(repo, 5, box_section() + lock_section);
      requests = [&] { return bb.requests(); };
      break;
  }

  testing::ScriptedBackend backend;
  backend.answer(hostile_review(hostile));
  const RunReviewOutput out =
      review_pull_request(config, backend, host.name, repo, 5, false, false);
  EXPECT_TRUE(out.posted);
  EXPECT_EQ(out.inline_detail.size(), 1u);
  backend.answer(hostile_review(hostile));
  const RunReviewOutput dry = review_pull_request(config, backend, host.name, repo, 5, true, false);

  std::vector<Shown> shown = {
      {"summaryMarkdown", out.summary_markdown, review_summary_frames(host, false)},
      {"dry run's summaryMarkdown", dry.summary_markdown, review_summary_frames(host, false)}};
  bool replied = false;
  for (const auto& text : written(requests())) {
    if (text.starts_with("_" + kSig + "_ \xE2\x80\x94 "))
      continue;  // the batched review's own line
    if (text.find("\xF0\x9F\xA4\x96 **Automated review**") != std::string::npos) {
      Frames f = review_summary_frames(host, true);
      if (host.kind == ProviderKind::GitHub)
        f.lines.push_back("## \u2705 Resolved since last review");
      shown.push_back({"posted summary", text, f});
    } else if (text.starts_with("\u2705 Resolved")) {
      replied = true;
      shown.push_back({"resolved reply", text, {.is_signed = true, .words = {"Resolved", kSig}}});
    } else {
      Frames f = inline_frames(host);
      f.suggestion = suggestion_block(host, hostile.suggestion);
      shown.push_back({"posted inline comment", text, f});
    }
  }
  EXPECT_EQ(replied, host.kind == ProviderKind::GitHub);
  return shown;
}

std::vector<Shown> local_review(const Host& host, const Hostile& hostile) {
  platform::TempDir root("zentrivo-roads");
  std::filesystem::create_directories(root.path() / "src");
  std::ofstream(root.path() / "src" / "box.ts", std::ios::binary) << kBox;
  Config config;
  config.self_critique = false;
  config.reanchor_findings = false;
  config.walkthrough = config.diagram = true;
  testing::ScriptedBackend backend;
  backend.answer(hostile_review(hostile));
  const RunReviewOutput out =
      review_local_change(config, backend, box_section(), "local", root.path(), std::nullopt);
  Frames summary = review_summary_frames(host, false);
  summary.entries.clear();
  std::erase(summary.words, std::string("Fixed in"));
  std::vector<Shown> shown = {{"summaryMarkdown", out.summary_markdown, summary}};
  EXPECT_EQ(out.inline_detail.size(), 1u);
  for (const auto& c : out.inline_detail)
    shown.push_back(
        {"inline comment", c.body, {.suggestion = suggestion_block(host, hostile.suggestion)}});
  return shown;
}

// A road added later gets its row here.
std::vector<Road> roads() {
  const std::vector<Host> hosts = {kGitHub, kGitLab, kBitbucket};
  return {
      {"walkthrough: names and paths", hosts,
       [](const Host& host, const Hostile& h) { return change_map_section(host, h.text, true); }},
      {"change diagram: names and paths", hosts,
       [](const Host& host, const Hostile& h) { return change_map_section(host, h.text, false); }},
      {"advisories: package, summary, severity, fixed version", hosts, advisories_section},
      {"summary, recommendation and findings list", hosts, summary_and_findings_list},
      {"nothing-reviewable note: hygiene finding on a path, advisory", hosts,
       nothing_reviewable_note},
      {"withheld-change notice: paths the host withheld", hosts, withheld_notice_section},
      {"inline comments and suggestions", hosts, inline_comments},
      {"a finding's notes: CI demotion, same claim", hosts, finding_notes},
      {"whole-file review", {kLocal}, file_review},
      {"pull-request review as posted, and its dry run", hosts, pull_request_review},
      {"local review as printed", {kLocal}, local_review},
  };
}

// Every road, host and text, computed once for both tests.
struct Judged {
  std::string trace;
  Shown shown;
};
const std::vector<Judged>& everything() {
  static const std::vector<Judged> all = [] {
    std::vector<Judged> out;
    for (const Road& road : roads())
      for (const Host& host : road.hosts)
        for (const Hostile& hostile : hostile_texts()) {
          const std::string trace = road.name + " / " + host.name + " / " + hostile.name;
          SCOPED_TRACE(trace);
          for (auto& s : road.shown(host, hostile))
            out.push_back({trace + " / " + s.what, std::move(s)});
        }
    return out;
  }();
  return all;
}

TEST(MarkdownRoads, NoQuickActionAndTheProgramsFramesStand) {
  for (const auto& [trace, shown] : everything()) {
    SCOPED_TRACE(trace);
    EXPECT_EQ(test::command_lines(shown.markdown), std::vector<std::string>{}) << shown.markdown;
    expect_frames(shown);
  }
}

TEST(MarkdownRoads, GitHubsReaderFindsNoLiveMentionAndShowsTheProgramsWords) {
#ifndef ZENTRIVO_CMARK_JUDGE
  GTEST_SKIP() << "cmark-gfm, GitHub's reader and the judge here, is built for the Linux tests "
                  "only";
#else
  for (const auto& [trace, shown] : everything()) {
    SCOPED_TRACE(trace);
    EXPECT_TRUE(test::no_live_mention(shown.markdown)) << shown.markdown;
    const std::string text = test::shown_as_text(shown.markdown, false);
    std::map<std::string, size_t> wanted;
    for (const auto& w : shown.frames.words) ++wanted[w];
    for (const auto& [w, n] : wanted) {
      size_t found = 0;
      for (size_t at = text.find(w); at != std::string::npos; at = text.find(w, at + 1)) ++found;
      EXPECT_GE(found, n) << "\"" << w << "\" shown as text";
    }
    const std::vector<std::string> spans = test::code_spans(shown.markdown);
    for (const auto& c : shown.frames.code)
      EXPECT_NE(std::find(spans.begin(), spans.end(), c), spans.end()) << "no code span " << c;
    // The suggestion is a fence of its own at the top of the comment, its code as
    // the model wrote it: a block it stood in would take the host's button away.
    if (const auto& want = shown.frames.suggestion) {
      const std::vector<test::TopFence> fences = test::top_fences(shown.markdown);
      EXPECT_TRUE(std::any_of(fences.begin(), fences.end(), [&](const test::TopFence& f) {
        return f.info == want->word && f.code == want->code + "\n";
      })) << "no suggestion of its own";
    }
  }
#endif
}

}  // namespace
}  // namespace zentrivo::review
