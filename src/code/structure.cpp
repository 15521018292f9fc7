// Languages, parsing, symbol extraction, changed files and changed regions.
#include "code/structure.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>
#include <unordered_set>

#include "code/grammar.hpp"
#include "code/options.hpp"
#include "core/text.hpp"
#include "diff/diff.hpp"

extern "C" {
const TSLanguage* tree_sitter_rust();
const TSLanguage* tree_sitter_typescript();
const TSLanguage* tree_sitter_tsx();
const TSLanguage* tree_sitter_javascript();
const TSLanguage* tree_sitter_python();
const TSLanguage* tree_sitter_go();
}

namespace zentrivo::code::structure {

using grammar_detail::Vocab;
using grammar_detail::vocab;

const TSLanguage* grammar(Language lang) {
  switch (lang) {
    case Language::Rust:
      return tree_sitter_rust();
    case Language::TypeScript:
      return tree_sitter_typescript();
    case Language::Tsx:
      return tree_sitter_tsx();
    case Language::JavaScript:
      return tree_sitter_javascript();
    case Language::Python:
      return tree_sitter_python();
    case Language::Go:
      return tree_sitter_go();
  }
  return tree_sitter_rust();
}

std::optional<Language> language_for_path(std::string_view path) {
  size_t dot = path.rfind('.');
  const std::string ext =
      text::ascii_lower(dot == std::string_view::npos ? path : path.substr(dot + 1));
  if (ext == "rs") return Language::Rust;
  if (ext == "ts" || ext == "mts" || ext == "cts") return Language::TypeScript;
  if (ext == "tsx") return Language::Tsx;
  if (ext == "js" || ext == "jsx" || ext == "mjs" || ext == "cjs") return Language::JavaScript;
  if (ext == "py" || ext == "pyi") return Language::Python;
  if (ext == "go") return Language::Go;
  return std::nullopt;
}

std::optional<std::string_view> symbol_kind(Language lang, std::string_view node_kind) {
  // TypeScript-only declarations still map for JavaScript: the table is shared,
  // the JavaScript grammar just never produces them.
  Language table = lang == Language::JavaScript ? Language::TypeScript : lang;
  for (const auto& [kind, word] : grammar_detail::names(table).symbol_kinds)
    if (kind == node_kind) return word;
  return std::nullopt;
}

// --- parsing -------------------------------------------------------------------

Tree& Tree::operator=(Tree&& o) noexcept {
  if (this != &o) {
    if (tree_) ts_tree_delete(tree_);
    tree_ = o.tree_;
    o.tree_ = nullptr;
  }
  return *this;
}

Tree::~Tree() {
  if (tree_) ts_tree_delete(tree_);
}

namespace {

struct ParserDeleter {
  void operator()(TSParser* p) const { ts_parser_delete(p); }
};

using Clock = std::chrono::steady_clock;

const char* read_rest(void* payload, uint32_t offset, TSPoint, uint32_t* bytes_read) {
  auto* src = static_cast<const std::string_view*>(payload);
  if (offset >= src->size()) {
    *bytes_read = 0;
    return "";
  }
  *bytes_read = static_cast<uint32_t>(src->size() - offset);
  return src->data() + offset;
}

bool past_deadline(TSParseState* state) {
  return Clock::now() > *static_cast<const Clock::time_point*>(state->payload);
}

}  // namespace

std::chrono::milliseconds parse_budget(size_t source_bytes) {
  // Ordinary code parses at well under a microsecond per byte; error recovery on
  // some junk (TypeScript on random tokens, say) runs for minutes on 400 KB.
  return std::chrono::milliseconds(3000 + source_bytes / 200);
}

std::optional<Tree> parse(Language lang, std::string_view source,
                          std::optional<std::chrono::milliseconds> budget) {
  if (source.size() > UINT32_MAX) return std::nullopt;  // the runtime's offsets are 32-bit
  std::unique_ptr<TSParser, ParserDeleter> parser(ts_parser_new());
  if (!parser || !ts_parser_set_language(parser.get(), grammar(lang))) return std::nullopt;
  Clock::time_point deadline = Clock::now() + budget.value_or(parse_budget(source.size()));
  TSInput input{&source, read_rest, TSInputEncodingUTF8, nullptr};
  TSParseOptions options{&deadline, past_deadline};
  TSTree* tree = ts_parser_parse_with_options(parser.get(), nullptr, input, options);
  if (!tree) return std::nullopt;
  return Tree(tree);
}

std::optional<std::string_view> node_text(TSNode node, std::string_view source) {
  if (ts_node_is_null(node)) return std::nullopt;
  uint32_t start = ts_node_start_byte(node);
  uint32_t end = ts_node_end_byte(node);
  if (start > end || end > source.size()) return std::nullopt;
  std::string_view t = source.substr(start, end - start);
  if (!text::is_valid_utf8(t)) return std::nullopt;
  return t;
}

namespace {

class Cursor {
 public:
  explicit Cursor(TSNode n) : c_(ts_tree_cursor_new(n)) {}
  ~Cursor() { ts_tree_cursor_delete(&c_); }
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
  TSNode node() const { return ts_tree_cursor_current_node(&c_); }
  bool first_child() { return ts_tree_cursor_goto_first_child(&c_); }
  bool next_sibling() { return ts_tree_cursor_goto_next_sibling(&c_); }

 private:
  TSTreeCursor c_;
};

bool point_lt(TSPoint a, TSPoint b) {
  return a.row < b.row || (a.row == b.row && a.column < b.column);
}

// The runtime's rule for a child that cannot hold point `p`: it ends before p
// (an empty node may end exactly at p).
bool ends_before(TSNode n, TSPoint p) {
  TSPoint end = ts_node_end_point(n);
  TSPoint start = ts_node_start_point(n);
  bool empty = start.row == end.row && start.column == end.column;
  return empty ? point_lt(end, p) : !point_lt(p, end);
}

}  // namespace

LineCursor::LineCursor(TSNode root) : cursor_(ts_tree_cursor_new(root)) {
  chain_.push_back(root);
}

LineCursor::~LineCursor() {
  ts_tree_cursor_delete(&cursor_);
}

const std::vector<TSNode>& LineCursor::seek(uint64_t line) {
  if (line == 0) {
    valid_ = false;
    stable_ = 0;
    return empty_;
  }
  size_t stable = valid_ ? chain_.size() : 0;
  if (line < last_line_) {  // going back: start over from the root
    ts_tree_cursor_reset(&cursor_, chain_.front());
    chain_.resize(1);
    scanning_ = false;
    stable = std::min<size_t>(stable, 1);
  }
  last_line_ = line;
  valid_ = true;
  // Rows are 32-bit in the runtime; a larger line lies past every file's end.
  TSPoint p{static_cast<uint32_t>(std::min<uint64_t>(line - 1, UINT32_MAX)), 0};
  // Climb while the deepest chain node can no longer hold p; its later siblings
  // are where the search resumes (earlier ones ended before an earlier point).
  while (chain_.size() > 1 && ends_before(chain_.back(), p)) {
    if (scanning_) ts_tree_cursor_goto_parent(&cursor_);
    chain_.pop_back();
    scanning_ = true;
  }
  stable_ = std::min(stable, chain_.size());
  // Descend: the first child that does not end before p holds it unless it
  // starts after p, in which case the chain's last node is the answer.
  bool have = scanning_ || ts_tree_cursor_goto_first_child(&cursor_);
  scanning_ = have;
  while (have) {
    TSNode n = ts_tree_cursor_current_node(&cursor_);
    if (ends_before(n, p)) {
      if (!ts_tree_cursor_goto_next_sibling(&cursor_)) break;  // stays on the last child
      continue;
    }
    if (point_lt(p, ts_node_start_point(n))) break;
    chain_.push_back(n);
    have = scanning_ = ts_tree_cursor_goto_first_child(&cursor_);
  }
  return chain_;
}

// --- symbols -------------------------------------------------------------------

namespace {

struct SymbolHash {
  size_t operator()(const Symbol& s) const {
    size_t h = std::hash<std::string>()(s.name);
    h ^= std::hash<std::string_view>()(s.kind) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= (static_cast<size_t>(s.start_line) << 32) ^ s.end_line;
    return h;
  }
};

// The first named child of an export statement that defines a symbol.
TSNode exported_definition(const Vocab& v, TSNode export_stmt) {
  Cursor c(export_stmt);
  if (c.first_child()) {
    do {
      TSNode n = c.node();
      if (ts_node_is_named(n) && !v.word(ts_node_symbol(n)).empty()) return n;
    } while (c.next_sibling());
  }
  return export_stmt;
}

// A named definition found at one node of a line's chain.
struct Definition {
  TSNode node;  // the definition (for an export statement, its declaration)
  std::string_view name;
  std::string_view word;
};

std::optional<Definition> definition_at(const Vocab& v, TSNode node, std::string_view source) {
  TSNode cand = node;
  if (v.export_statement && ts_node_symbol(node) == v.export_statement)
    cand = exported_definition(v, node);
  TSSymbol sym = ts_node_symbol(cand);
  std::string_view word = v.word(sym);
  if (word.empty()) return std::nullopt;
  std::optional<std::string_view> name;
  if (v.f_name) name = node_text(ts_node_child_by_field_id(cand, v.f_name), source);
  if (!name && v.impl_item && sym == v.impl_item)
    name = node_text(ts_node_child_by_field_id(cand, v.f_type), source);
  if (!name) return std::nullopt;
  return Definition{cand, *name, word};
}

}  // namespace

std::vector<Symbol> collect_symbols(Language lang, TSNode root, std::string_view source,
                                    const LineSet& lines) {
  const Vocab& v = vocab(lang);
  std::vector<Symbol> out;
  std::unordered_set<Symbol, SymbolHash> seen;
  LineCursor walker(root);
  // innermost[k]: the innermost named definition among chain[0..k]. Consecutive
  // lines share most of their chain, so only the changed tail is looked at again.
  std::vector<std::optional<Definition>> innermost;
  TSNode last{};
  for (uint64_t line : lines) {
    const auto& chain = walker.seek(line);
    innermost.resize(std::min(innermost.size(), walker.stable_prefix()));
    for (size_t k = innermost.size(); k < chain.size(); ++k) {
      auto own = definition_at(v, chain[k], source);
      innermost.push_back(own ? own : k ? innermost[k - 1] : std::nullopt);
    }
    if (chain.empty() || !innermost.back()) continue;
    const Definition& d = *innermost.back();
    if (!ts_node_is_null(last) && ts_node_eq(d.node, last)) continue;  // already produced
    last = d.node;
    Symbol s{std::string(d.name), d.word, ts_node_start_point(d.node).row + 1,
             ts_node_end_point(d.node).row + 1};
    if (seen.insert(s).second) out.push_back(std::move(s));
  }
  return out;
}

std::optional<std::string> simple_name(TSNode node, std::string_view source) {
  if (ts_node_is_null(node)) return std::nullopt;
  std::string_view kind = ts_node_type(node);
  if (kind == "identifier" || kind == "type_identifier" || kind == "property_identifier") {
    auto t = node_text(node, source);
    return t ? std::optional<std::string>(*t) : std::nullopt;
  }
  if (kind == "member_expression" || kind == "nested_identifier") {
    const TSLanguage* l = ts_node_language(node);
    TSFieldId prop = ts_language_field_id_for_name(l, "property", 8);
    if (prop) {
      if (auto t = node_text(ts_node_child_by_field_id(node, prop), source)) return std::string(*t);
    }
    auto whole = node_text(node, source);
    if (!whole) return std::nullopt;
    size_t dot = whole->rfind('.');
    return std::string(dot == std::string_view::npos ? *whole : whole->substr(dot + 1));
  }
  return std::nullopt;
}

// --- changed files --------------------------------------------------------------

std::vector<std::string> changed_paths(std::string_view diff) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (auto& section : diff::split_spans(diff)) {
    if (section.path.empty()) continue;
    if (seen.insert(section.path).second) out.push_back(std::move(section.path));
  }
  return out;
}

std::vector<ChangedFile> changed_files(const Options& config, std::string_view diff) {
  std::vector<ChangedFile> out;
  std::vector<std::pair<std::string, Language>> candidates;
  for (auto& path : changed_paths(diff))
    if (auto lang = language_for_path(path)) candidates.emplace_back(std::move(path), *lang);
  // Line maps only for as many files as may still be taken: a large diff holds
  // far more lines than the context uses. A file without commentable lines does
  // not count, so another round takes the next ones (rarely needed).
  size_t next = 0;
  while (out.size() < config.structural_max_files && next < candidates.size()) {
    diff::PathFilter round;
    const size_t from = next;
    while (next < candidates.size() && round.size() < config.structural_max_files - out.size())
      round.insert(candidates[next++].first);
    diff::LineSets commentable = diff::commentable_lines_by_file(diff, &round);
    diff::LineSets added = diff::added_lines_by_file(diff, &round);
    for (size_t i = from; i < next && out.size() < config.structural_max_files; ++i) {
      auto& [path, lang] = candidates[i];
      auto c = commentable.find(path);
      if (c == commentable.end() || c->second.empty()) continue;
      ChangedFile f;
      f.commentable_lines = std::move(c->second);
      if (auto a = added.find(path); a != added.end()) f.added_lines = std::move(a->second);
      f.path = std::move(path);
      f.language = lang;
      out.push_back(std::move(f));
    }
  }
  return out;
}

// --- changed regions ------------------------------------------------------------

std::optional<std::string> hunk_heading(std::string_view line) {
  if (line.size() < 2 || !line.starts_with("@@")) return std::nullopt;
  std::string_view rest = line.substr(2);
  size_t close = rest.find("@@");
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view heading = text::trim(rest.substr(close + 2));
  if (heading.empty()) return std::nullopt;
  return std::string(heading);
}

std::vector<FileRegions> changed_regions(std::string_view diff) {
  std::vector<FileRegions> out;
  // The shared walker knows where hunks end, so an added line whose text begins
  // with "++ " is not mistaken for a new file header.
  diff::walk_diff(diff, [&](const diff::DiffLine& d, const std::optional<std::string>& file) {
    if (d.kind != diff::LineKind::HunkHeader || !file) return;
    auto heading = hunk_heading(d.line);
    if (!heading) return;
    for (auto& fr : out) {
      if (fr.path != *file) continue;
      for (const auto& h : fr.headings)
        if (h == *heading) return;
      fr.headings.push_back(std::move(*heading));
      return;
    }
    out.push_back(FileRegions{*file, {std::move(*heading)}});
  });
  return out;
}

std::string render_changed_regions(const std::vector<FileRegions>& regions) {
  std::string out = "Changed regions:";
  for (const auto& fr : regions) {
    out += "\n- ";
    out += fr.path;
    out += ": ";
    for (size_t i = 0; i < fr.headings.size(); ++i) {
      if (i) out += "; ";
      out += fr.headings[i];
    }
  }
  return out;
}

std::string structural_context(std::string_view diff) {
  auto regions = changed_regions(diff);
  if (regions.empty()) return {};
  return render_changed_regions(regions);
}

}  // namespace zentrivo::code::structure
