/*
 * Finds where symbols are used in a checkout and renders the result as text. One batch of
 * regular-expression searches covers all the symbols; its matches choose the TypeScript, TSX and
 * JavaScript files to parse, whose syntax trees then decide the uses, while files of other
 * languages keep their matching call lines. build_report merges both sources per symbol, and the
 * render functions print the lists. Searches and file reads that throw Error are caught here, so
 * they shorten the lists instead of failing the caller.
 */
#include "code/blast.hpp"

#include <fmt/format.h>

#include <re2/re2.h>
#include <tree_sitter/api.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <map>
#include <set>
#include <tuple>
#include <unordered_set>

#include "code/options.hpp"
#include "code/structure.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "diff/diff.hpp"
#include "repo/access.hpp"
#include "repo/grep.hpp"
#include "repo/scan.hpp"

namespace zentrivo::code::blast {

namespace {

using text::ascii_lower;

// A path without a known language compares unequal to all three, so its uses are judged on search
// lines.
bool is_web_language(std::optional<structure::Language> lang) {
  return lang == structure::Language::TypeScript || lang == structure::Language::Tsx ||
         lang == structure::Language::JavaScript;
}

// Both ends of the range belong to it, and the path must be spelled exactly as in the reference.
bool excluded(const std::optional<Exclusion>& ex, std::string_view path, uint64_t line) {
  return ex && ex->path == path && line >= ex->first_line && line <= ex->last_line;
}

enum class UseKind { Call, Render, Type };
using Uses = std::vector<std::pair<uint64_t, UseKind>>;  // (line, kind), ordered by line

// Every call, constructor call, JSX element and type name spelling one of `names` in
// one file, per name. One parse and one walk serve all the names of a batch.
std::map<std::string, Uses, std::less<>> syntax_uses(
    structure::Language lang, std::string_view source,
    const std::set<std::string, std::less<>>& names) {
  // Names are looked up as string_view, which the transparent std::less<> allows without building
  // a string per node.
  std::map<std::string, Uses, std::less<>> uses;
  auto tree = structure::parse(lang, source);
  if (!tree) return uses;
  // The views point into the strings of `names`, which outlive this set. One name, line and kind
  // is kept once, so `foo(foo(1))` on one line gives a single Call.
  std::set<std::tuple<std::string_view, uint64_t, UseKind>> seen;
  const auto record = [&](TSNode node, std::string_view name, UseKind kind) {
    const auto wanted = names.find(name);
    if (wanted == names.end()) return;
    // Tree-sitter rows start at 0, reported lines at 1.
    const uint64_t line = uint64_t(ts_node_start_point(node).row) + 1;
    if (seen.insert({*wanted, line, kind}).second) uses[*wanted].emplace_back(line, kind);
  };
  const auto by_field = [&](TSNode node, std::string_view field, UseKind kind) {
    TSNode child = ts_node_child_by_field_name(node, field.data(), uint32_t(field.size()));
    if (ts_node_is_null(child)) return;
    if (const auto simple = structure::simple_name(child, source)) record(node, *simple, kind);
  };
  // An explicit stack replaces recursion, so a deeply nested file does not use up the call stack.
  std::vector<TSNode> stack{tree->root()};
  while (!stack.empty()) {
    const TSNode node = stack.back();
    stack.pop_back();
    const std::string_view type = ts_node_type(node);
    if (type == "new_expression") {
      by_field(node, "constructor", UseKind::Call);
    } else if (type == "call_expression") {
      by_field(node, "function", UseKind::Call);
    } else if (type == "jsx_opening_element" || type == "jsx_self_closing_element") {
      by_field(node, "name", UseKind::Render);
    } else if (type == "type_identifier") {
      if (const auto text = structure::node_text(node, source)) record(node, *text, UseKind::Type);
    }
    const uint32_t n = ts_node_child_count(node);
    // Children are pushed whatever the node's type, so the arguments of a call are searched as
    // well. The last child is popped first, hence uses are found out of line order and need the
    // sort after the walk.
    for (uint32_t i = 0; i < n; ++i) stack.push_back(ts_node_child(node, i));
  }
  for (auto& [name, list] : uses)
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  return uses;
}

// A call-search line that declares the name rather than using it: one of the keywords
// near the start of the line (after a few qualifiers), directly followed by the name.
bool is_definition_line(std::string_view text, std::string_view name) {
  // The limit of 16 leaves room for qualifiers: in `export default function foo(` the keyword
  // starts at offset 15, so the line counts as a definition. A keyword first found further along
  // does not mark the line.
  for (std::string_view kw : {"fn ", "func ", "def ", "function ", "class ", "interface "}) {
    const size_t at = text.find(kw);
    if (at != std::string_view::npos && at <= 16 &&
        text::trim_start(text.substr(at + kw.size())).starts_with(name))
      return true;
  }
  return false;
}

// std::unique removes only neighbouring duplicates, so the sort must come first.
void sort_unique(std::vector<Reference>& refs) {
  std::sort(refs.begin(), refs.end());
  refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
}

// The web-language files a symbol's use search names, each once, in search order.
std::vector<std::string> files_to_analyse(const std::vector<std::string>& uses) {
  std::vector<std::string> files;
  std::unordered_set<std::string> seen;
  for (const auto& hit_line : uses) {
    auto hit = parse_hit(hit_line);
    // Other languages are left out because build_report takes them from the call search instead.
    if (!hit || !is_web_language(structure::language_for_path(hit->first))) continue;
    if (seen.insert(hit->first).second) files.push_back(std::move(hit->first));
  }
  return files;
}

using FileUses = std::map<std::string, std::map<std::string, Uses, std::less<>>>;

// Each file analysed once for every name that wants it; parses run side by side.
FileUses analyse_files(const std::filesystem::path& root,
                       const std::map<std::string, std::set<std::string, std::less<>>>& wanted) {
  using Entry = std::map<std::string, std::set<std::string, std::less<>>>::const_iterator;
  using PerName = std::map<std::string, Uses, std::less<>>;
  // `out` and `order` are declared before the scan because its result callback refers to both, so
  // they must outlive it.
  FileUses out;
  std::vector<Entry> order;
  repo::OrderedScan<Entry, std::optional<PerName>> scan(
      [&](const Entry& e) -> std::optional<PerName> {
        std::string source;
        try {
          source = repo::read_file(root, e->first);
        } catch (const Error&) {
          return std::nullopt;  // an unreadable file contributes nothing
        }
        // The language has a value here: the paths in `wanted` came through files_to_analyse,
        // which keeps web languages only.
        return syntax_uses(*structure::language_for_path(e->first), source, e->second);
      },
      [&](size_t i, std::optional<PerName>& uses) {
        // The callback receives only an index, and `order` turns it back into a path. This holds
        // as long as entries are added to `order` and to the scan in the same sequence.
        if (uses) out[order[i]->first] = std::move(*uses);
        return true;
      });
  for (auto e = wanted.begin(); e != wanted.end(); ++e) {
    // The entry is recorded before it is pushed, so order[i] exists whenever its result arrives.
    order.push_back(e);
    scan.push(e);
  }
  // Results may still be outstanding until this call, so `out` must not be returned before it.
  scan.finish();
  return out;
}

// Combines the tree uses and the search lines of one symbol. A file feeds the report from one
// source only, chosen by its language, so a web call is not counted from both.
BlastReport build_report(const SymbolQuery& sym, const std::vector<std::string>& calls,
                         const std::vector<std::string>& uses,
                         const std::vector<std::string>& analysed, const FileUses& file_uses) {
  BlastReport report;
  // A search that returned exactly the limit cannot be told from one that was cut there, so 600
  // lines already count as capped.
  report.capped = calls.size() >= MAX_SEARCH_MATCHES || uses.size() >= MAX_SEARCH_MATCHES;
  const auto add = [&](std::string_view path, uint64_t line, UseKind kind, bool test) {
    // The test path outranks the kind of use: a type annotation in a test file goes to `tests`,
    // not `type_uses`. Calls and renders share `callers`.
    auto& list = test ? report.tests : kind == UseKind::Type ? report.type_uses : report.callers;
    list.push_back({std::string(path), line});
  };
  // Files of the web languages are judged on their syntax tree, every use in them; the
  // search only picks which files to analyse.
  for (const std::string& path : analysed) {
    const auto file = file_uses.find(path);
    // A file that could not be read has no entry.
    if (file == file_uses.end()) continue;
    const auto found = file->second.find(sym.name);
    // The name is absent when the search matched it only in places the walk does not record, such
    // as a comment or a string.
    if (found == file->second.end()) continue;
    const bool test = is_test_path(path);
    for (const auto& [line, kind] : found->second)
      if (!excluded(sym.exclusion, path, line)) add(path, line, kind, test);
  }
  for (const auto& hit_line : calls) {
    const auto hit = parse_hit(hit_line);
    if (!hit) continue;
    const auto& [path, line] = *hit;
    if (is_web_language(structure::language_for_path(path))) continue;
    // parse_hit succeeded, so a second ':' exists. From "a.go:12:  foo(x)" this leaves "foo(x)",
    // which lets is_definition_line measure offsets from the first visible character.
    const size_t second = hit_line.find(':', hit_line.find(':') + 1);
    const std::string_view text = text::trim_start(std::string_view(hit_line).substr(second + 1));
    if (excluded(sym.exclusion, path, line) || is_definition_line(text, sym.name)) continue;
    add(path, line, UseKind::Call, is_test_path(path));
  }
  // Uses that differ only in kind become equal references once the kind is dropped, such as a call
  // and a type use on one test line, so duplicates are removed again here.
  sort_unique(report.callers);
  sort_unique(report.tests);
  sort_unique(report.type_uses);
  return report;
}

constexpr std::string_view kSectionHeader =
    "## Blast radius\n"
    "Precomputed references to the definitions this PR changes — callers (calls + JSX "
    "`<Comp/>` renders), tests, and type uses (candidate list from a clone-wide search; confirm "
    "with read_file). \"no in-repo callers\" often means a new/public API, an entrypoint, or dead "
    "code.";

// "callers (N): ..." lines of the non-empty lists, in the order callers, tests, type uses.
std::vector<std::string> list_lines(const BlastReport& r, uint64_t limit) {
  std::vector<std::string> out;
  const std::pair<const char*, const std::vector<Reference>*> lists[] = {
      {"callers", &r.callers}, {"tests", &r.tests}, {"type uses", &r.type_uses}};
  for (const auto& [label, refs] : lists)
    if (!refs->empty())
      out.push_back(fmt::format("{} ({}): {}", label, refs->size(), join_capped(*refs, limit)));
  return out;
}

}  // namespace

// Reports come back in the order of `symbols`, one for each; an empty name gets an empty report.
// Batching lets symbols share the search and the parsed files.
std::vector<BlastReport> find_references_many(const std::filesystem::path& root,
                                              const std::vector<SymbolQuery>& symbols) {
  std::vector<repo::GrepQuery> queries;
  // SIZE_MAX marks a symbol without queries. For the others the call search sits at this index and
  // the whole-word search at the next.
  std::vector<size_t> first_query(symbols.size(), SIZE_MAX);
  for (size_t i = 0; i < symbols.size(); ++i) {
    const std::string& name = symbols[i].name;
    if (name.empty()) continue;
    // Quoting makes regular-expression characters in the name match literally.
    const std::string quoted = RE2::QuoteMeta(name);
    first_query[i] = queries.size();
    // For `foo`, this pattern finds `foo (x)` but not `foobar(x)`; the next one also finds `foo`
    // without a parenthesis, which is how type uses and JSX renders are reached.
    queries.push_back({"\\b" + quoted + "\\s*\\(", MAX_SEARCH_MATCHES, name});
    queries.push_back({"\\b" + quoted + "\\b", MAX_SEARCH_MATCHES, name});
  }
  repo::GrepManyHits hits;
  if (!queries.empty()) {
    try {
      hits = repo::grep_many(root, queries);
    } catch (const Error&) {
      // One empty slot per query keeps the indexing in hits_of valid after a failure.
      hits.lines.assign(queries.size(), std::nullopt);  // a failed search finds nothing
    }
  }
  // hits_of returns a reference, so the empty list it falls back on must outlive the call.
  static const std::vector<std::string> kNone;
  const auto hits_of = [&](size_t i, size_t which) -> const std::vector<std::string>& {
    const auto& lines = hits.lines[first_query[i] + which];
    return lines ? *lines : kNone;
  };
  std::vector<std::vector<std::string>> analysed(symbols.size());
  std::map<std::string, std::set<std::string, std::less<>>> wanted;  // path -> names
  for (size_t i = 0; i < symbols.size(); ++i) {
    if (first_query[i] == SIZE_MAX) continue;
    analysed[i] = files_to_analyse(hits_of(i, 1));
    // Names are gathered per file across symbols: a file that three symbols need is parsed once
    // with three names.
    for (const auto& path : analysed[i]) wanted[path].insert(symbols[i].name);
  }
  const FileUses file_uses = analyse_files(root, wanted);
  std::vector<BlastReport> reports(symbols.size());
  for (size_t i = 0; i < symbols.size(); ++i)
    if (first_query[i] != SIZE_MAX)
      reports[i] = build_report(symbols[i], hits_of(i, 0), hits_of(i, 1), analysed[i], file_uses);
  return reports;
}

// front() relies on the batch giving a report even for an empty name.
BlastReport find_references(const std::filesystem::path& root, std::string_view name,
                            const std::optional<Exclusion>& exclusion) {
  return find_references_many(root, {{std::string(name), exclusion}}).front();
}

// No range is excluded, so a recursive call inside the symbol's own definition is listed too.
std::string render_references(const std::filesystem::path& root, std::string_view name,
                              uint64_t limit) {
  const BlastReport r = find_references(root, name, std::nullopt);
  std::vector<std::string> lines = list_lines(r, limit);
  if (lines.empty()) {
    // An empty result after a capped search is not proof that no uses exist, so the two cases are
    // worded differently.
    return r.capped ? fmt::format("(search capped — could not enumerate references for `{}`)", name)
                    : fmt::format("(no references found for `{}`)", name);
  }
  if (r.capped) lines.push_back("(search capped — list may be incomplete)");
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// Collects the symbols touched by the diff up to the configured maximum, looks them all up in one
// batch and prints a bullet for each. The result is empty when the option is off or no symbol
// qualifies.
std::string render_section(const std::filesystem::path& root, std::string_view diff,
                           const Options& config) {
  if (!config.blast_radius) return {};
  const uint64_t max_symbols = config.blast_max_symbols;
  const uint64_t max_refs = config.blast_max_refs;
  const auto commentable = diff::commentable_lines_by_file(diff);
  struct Entry {
    std::string_view kind;
    std::string name, path;
  };
  std::vector<Entry> entries;
  std::vector<SymbolQuery> queries;
  std::set<std::pair<std::string, std::string>> listed;  // (path, name)
  for (const std::string& path : structure::changed_paths(diff)) {
    // This check saves reading further files once the maximum is reached; the one in the inner
    // loop stops in the middle of a file.
    if (entries.size() >= max_symbols) break;
    const auto lines = commentable.find(path);
    if (lines == commentable.end() || lines->second.empty()) continue;
    std::string source;
    try {
      // `root` must hold the changed state of the files, because the line numbers taken from the
      // diff are matched against this source.
      source = repo::read_file(root, path);
    } catch (const Error&) {
      continue;
    }
    const auto lang = structure::language_for_path(path);
    if (!lang) continue;
    const auto tree = structure::parse(*lang, source);
    if (!tree) continue;
    const structure::LineSet line_set(lines->second.begin(), lines->second.end());
    for (const auto& sym : structure::collect_symbols(*lang, tree->root(), source, line_set)) {
      if (entries.size() >= max_symbols) break;
      // A name that occurs twice in one file, such as an overload, is listed once, and only the
      // range of its first occurrence is excluded.
      if (!listed.insert({path, sym.name}).second) continue;
      // Both lists grow together, so reports[i] below belongs to entries[i]. The exclusion keeps
      // uses inside the definition, such as recursion, out of its own report.
      entries.push_back({sym.kind, sym.name, path});
      queries.push_back({sym.name, Exclusion{path, sym.start_line, sym.end_line}});
    }
  }
  if (entries.empty()) return {};
  const std::vector<BlastReport> reports = find_references_many(root, queries);
  std::string out(kSectionHeader);
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    const BlastReport& r = reports[i];
    out += fmt::format("\n- {} {} ({})", e.kind, e.name, e.path);
    const std::vector<std::string> lines = list_lines(r, max_refs);
    // "No callers found" is claimed only when neither search reached its limit.
    if (lines.empty()) {
      out += r.capped ? ": search capped — references could not be fully enumerated"
                      : ": no in-repo callers, tests, or type uses found";
      continue;
    }
    for (const auto& line : lines) out += "\n    " + line;
    if (r.capped) out += "\n    (search capped — a missing bucket may be incomplete, not absent)";
  }
  return out;
}

bool is_test_path(std::string_view path) {
  const std::string p = ascii_lower(path);
  for (std::string_view dir : {"/tests/", "/test/", "__tests__", "/spec/"})
    if (p.find(dir) != std::string::npos) return true;
  const size_t slash = p.rfind('/');
  const std::string_view name =
      slash == std::string::npos ? std::string_view(p) : std::string_view(p).substr(slash + 1);
  if (name.find(".test.") != std::string_view::npos ||
      name.find(".spec.") != std::string_view::npos)
    return true;
  // A name under eight characters is shorter than each of these suffixes.
  if (name.size() >= 8)
    for (std::string_view suffix : {"_test.go", "_test.py", "_test.rs", "_spec.rb"})
      if (name.ends_with(suffix)) return true;
  return name.size() >= 5 && name.starts_with("test_");
}

// "src/a.go:12: foo()" gives ("src/a.go", 12). The first two colons decide the split, so later
// ones in the matched text do no harm.
std::optional<std::pair<std::string, uint64_t>> parse_hit(std::string_view line) {
  const size_t first = line.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = line.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view digits = text::trim(line.substr(first + 1, second - first - 1));
  if (digits.starts_with('+')) digits.remove_prefix(1);
  uint64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  return std::pair{std::string(line.substr(0, first)), n};
}

// With five references and a limit of 3 the text ends in " (+2 more)"; a limit of 0 shows that
// tail alone.
std::string join_capped(const std::vector<Reference>& refs, uint64_t limit) {
  std::string out;
  const size_t shown = limit < refs.size() ? static_cast<size_t>(limit) : refs.size();
  for (size_t i = 0; i < shown; ++i) {
    if (i) out += ", ";
    out += fmt::format("{}:{}", refs[i].path, refs[i].line);
  }
  if (refs.size() > shown) out += fmt::format(" (+{} more)", refs.size() - shown);
  return out;
}

}  // namespace zentrivo::code::blast
