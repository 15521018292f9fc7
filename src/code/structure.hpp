// The language layer of code structure: which changed files can be parsed, their
// tree-sitter parse, the definitions ("symbols") enclosing changed lines, the
// changed files of a diff, and the "Changed regions:" context from hunk headings.
// Called by the review pipelines, the change map (changemap) and the blast radius.
// Everything here is a pure computation over texts the caller holds.
#pragma once

#include <tree_sitter/api.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "code/options.hpp"

namespace zentrivo::code::structure {

// The parsed languages, in this order; the order also indexes the grammar table.
enum class Language : uint8_t { Rust, TypeScript, Tsx, JavaScript, Python, Go };

// 1-based new-side line numbers.
using LineSet = std::set<uint64_t>;

// The grammar of `lang` (static storage, never null).
const TSLanguage* grammar(Language lang);

// By the text after the last "." of the whole path (the whole path without one),
// ASCII-lower-cased: rs, ts/mts/cts, tsx, js/jsx/mjs/cjs, py/pyi, go.
std::optional<Language> language_for_path(std::string_view path);

// The kind word ("fn", "class", ...) of a definition node kind; none when the
// node kind does not define a symbol. The returned view has static storage.
std::optional<std::string_view> symbol_kind(Language lang, std::string_view node_kind);

// --- parsing -------------------------------------------------------------------

// Owns a TSTree. Nodes taken from it are valid while the Tree lives; node texts
// index the source string the tree was parsed from, which the caller keeps.
class Tree {
 public:
  explicit Tree(TSTree* tree) noexcept : tree_(tree) {}
  Tree(Tree&& o) noexcept : tree_(o.tree_) { o.tree_ = nullptr; }
  Tree& operator=(Tree&& o) noexcept;
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  ~Tree();

  TSNode root() const { return ts_tree_root_node(tree_); }

 private:
  TSTree* tree_;
};

// How long a parse of `source_bytes` may run before it is abandoned: generous for
// real code, but error recovery on some junk input would otherwise run for minutes.
std::chrono::milliseconds parse_budget(size_t source_bytes);

// The one parse sequence: a parser with `lang`'s grammar parses the whole text
// (no earlier tree). None when the grammar cannot be set, no tree comes back, or
// the parse outlives `budget` (default `parse_budget(source.size())`); callers
// treat that as "no symbols, no metrics", never as an error.
std::optional<Tree> parse(Language lang, std::string_view source,
                          std::optional<std::chrono::milliseconds> budget = std::nullopt);

// The text of `node` within `source`; none when it is not valid UTF-8 (or the
// node is null or lies outside `source`).
std::optional<std::string_view> node_text(TSNode node, std::string_view source);

// Finds, for increasing lines, the smallest node spanning (row line-1, column 0)
// (the node `ts_node_descendant_for_point_range` gives) together with its
// ancestors. One tree cursor sweeps forward, so a file's lines cost about one walk
// of the tree in total; per-line descents and parent lookups would be quadratic
// in the nesting depth (10,000 levels must not stall a review).
// Borrows the tree: it must outlive the LineCursor.
class LineCursor {
 public:
  explicit LineCursor(TSNode root);
  ~LineCursor();
  LineCursor(const LineCursor&) = delete;
  LineCursor& operator=(const LineCursor&) = delete;

  // The chain for `line`, root first and the smallest spanning node last. Lines
  // must not decrease between calls; line 0 gives an empty chain. The reference
  // is valid until the next call.
  const std::vector<TSNode>& seek(uint64_t line);

  // How many leading elements of the last chain the one before it also had, so a
  // caller can keep per-depth results and redo only the part below.
  size_t stable_prefix() const { return stable_; }

 private:
  TSTreeCursor cursor_;
  std::vector<TSNode> chain_;
  std::vector<TSNode> empty_;
  bool scanning_ = false;  // the cursor is on a child of chain_.back(), not on it
  uint64_t last_line_ = 0;
  size_t stable_ = 0;
  bool valid_ = false;  // chain_ is the answer of the previous seek
};

// --- symbols -------------------------------------------------------------------

// One definition that encloses at least one of the given lines.
struct Symbol {
  std::string name;         // the `name` field's text (`type` for a Rust impl)
  std::string_view kind;    // static kind word
  uint32_t start_line = 0;  // 1-based, first row of the definition node
  uint32_t end_line = 0;    // 1-based, last row of the definition node
  bool operator==(const Symbol&) const = default;
};

// The innermost named definition around each line, deduplicated, in order of
// each symbol's smallest line. `root` must come from a tree parsed from `source`.
std::vector<Symbol> collect_symbols(Language lang, TSNode root, std::string_view source,
                                    const LineSet& lines);

// The last simple name of a callee, constructor or JSX tag expression
// (Foo, ns.Foo and a.b.Foo all give Foo); none for other node kinds.
std::optional<std::string> simple_name(TSNode node, std::string_view source);

// --- changed files --------------------------------------------------------------

// A parsable changed source file of a diff.
struct ChangedFile {
  std::string path;           // new-side path as the diff gives it
  LineSet commentable_lines;  // added + context lines; never empty
  LineSet added_lines;        // added lines only; may be empty
  Language language = Language::Rust;
};

// Distinct non-empty new-side paths of the diff's file sections, in diff order.
std::vector<std::string> changed_paths(std::string_view diff);

// The changed files worth parsing: a language, at least one commentable line;
// at most `config.structural_max_files` of them (skipped paths don't count).
std::vector<ChangedFile> changed_files(const Options& config, std::string_view diff);

// --- changed regions ------------------------------------------------------------

// One changed file's distinct non-empty hunk headings, in order of appearance.
struct FileRegions {
  std::string path;
  std::vector<std::string> headings;
  bool operator==(const FileRegions&) const = default;
};

// The section heading after a hunk header's closing "@@", trimmed; none if empty.
std::optional<std::string> hunk_heading(std::string_view line);

// Files with at least one heading, in order of each file's first heading.
std::vector<FileRegions> changed_regions(std::string_view diff);

// "Changed regions:" then one "\n- {path}: {h1}; {h2}" line per entry.
std::string render_changed_regions(const std::vector<FileRegions>& regions);

// The rendered regions of `diff`, or empty text when no file has a heading.
std::string structural_context(std::string_view diff);

}  // namespace zentrivo::code::structure
