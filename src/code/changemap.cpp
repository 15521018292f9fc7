// Building the change map: prompt text, files, symbols and edges.
#include "code/changemap.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "code/blast.hpp"
#include "code/options.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "diff/diff.hpp"
#include "repo/access.hpp"

namespace zentrivo::code::changemap {

using structure::ChangedFile;
using structure::Symbol;

namespace {

// "- path: fn a (lines 3–9), struct B (lines 12–20)"
std::string symbol_line(std::string_view path, const std::vector<Symbol>& symbols) {
  std::string out = fmt::format("- {}: ", path);
  for (size_t i = 0; i < symbols.size(); ++i) {
    if (i) out += ", ";
    const auto& s = symbols[i];
    out += fmt::format("{} {} (lines {}\u2013{})", s.kind, s.name, s.start_line, s.end_line);
  }
  return out;
}

struct NameLineHash {
  size_t operator()(const std::pair<std::string_view, uint32_t>& k) const {
    return std::hash<std::string_view>()(k.first) * 31 + k.second;
  }
};

// Added and removed lines per path. The path is the section's, which names a
// deleted file too (its "+++ /dev/null" leaves the walker without a file). Inside a
// hunk the walker knows the line counts, so an added line whose own text starts with
// "++" (or a removed one starting "--") counts like any other; outside one,
// "+++"/"---" lines are headers.
std::unordered_map<std::string, std::pair<uint64_t, uint64_t>> line_counts(std::string_view diff) {
  std::unordered_map<std::string, std::pair<uint64_t, uint64_t>> counts;
  for (const auto& section : diff::split_spans(diff)) {
    if (section.path.empty()) continue;
    // Not a structured binding: clang 14 (the fuzz build) cannot capture one.
    auto& count = counts[section.path];
    uint64_t& added = count.first;
    uint64_t& removed = count.second;
    diff::DiffWalker walker;
    diff::for_each_line(diff.substr(section.begin, section.end - section.begin),
                        [&](std::string_view line) {
                          bool in_hunk = walker.in_hunk();
                          walker.feed(line);
                          if (line.starts_with('+') && (in_hunk || !line.starts_with("+++")))
                            ++added;
                          else if (line.starts_with('-') && (in_hunk || !line.starts_with("---")))
                            ++removed;
                        });
  }
  return counts;
}

bool is_test_module(const MapSymbol& s) {
  if (s.kind != "mod") return false;
  return s.name == "tests" || (text::char_count(s.name) > 5 && s.name.ends_with("_tests"));
}

// Linking order: non-test code first, then the more complex, then the longer,
// then the earlier symbol.
std::vector<size_t> select_for_linking(const std::vector<MapSymbol>& symbols, uint64_t max_nodes,
                                       bool& capped) {
  std::vector<size_t> idx(symbols.size());
  std::iota(idx.begin(), idx.end(), size_t{0});
  capped = symbols.size() > max_nodes;
  if (!capped) return idx;
  std::vector<char> test(symbols.size());
  for (size_t i = 0; i < symbols.size(); ++i) test[i] = is_test_symbol(symbols, i);
  auto span = [&](size_t i) {
    const auto& s = symbols[i];
    return s.end_line >= s.start_line ? s.end_line - s.start_line : 0u;
  };
  std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) {
    if (test[a] != test[b]) return !test[a];
    uint32_t ca = symbols[a].cyclomatic.value_or(0), cb = symbols[b].cyclomatic.value_or(0);
    if (ca != cb) return ca > cb;
    if (span(a) != span(b)) return span(a) > span(b);
    return a < b;
  });
  idx.resize(static_cast<size_t>(max_nodes));
  std::sort(idx.begin(), idx.end());
  return idx;
}

// Lines start_line..end_line of `text` (1-based), without the final line break.
std::string_view definition_text(std::string_view text, uint32_t start_line, uint32_t end_line) {
  if (start_line == 0 || start_line > end_line) return {};
  size_t pos = 0;
  for (uint32_t l = 1; l < start_line; ++l) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) return {};  // start lies past the last line
    pos = nl + 1;
  }
  size_t end = pos;
  for (uint32_t l = start_line; l <= end_line; ++l) {
    size_t nl = text.find('\n', end);
    if (nl == std::string_view::npos) return text.substr(pos);
    if (l == end_line) return text.substr(pos, nl - pos);
    end = nl + 1;
  }
  return text.substr(pos);
}

bool is_word_char(char32_t c) {
  return c == U'_' || text::is_alphanumeric(c);
}

// The code point that ends just before byte `pos`.
std::optional<char32_t> char_before(std::string_view s, size_t pos) {
  if (pos == 0) return std::nullopt;
  size_t start = pos - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && pos - start < 4)
    --start;
  size_t p = start;
  return text::decode_at(s.substr(0, pos), p);
}

std::optional<char32_t> char_at(std::string_view s, size_t pos) {
  if (pos >= s.size()) return std::nullopt;
  return text::decode_at(s, pos);
}

// The strongest use of `name` in `def`: a call, a receiver call, or an
// angle-bracket reference; bare mentions do not count.
std::optional<EdgeKind> strongest_use(std::string_view def, std::string_view name, bool markup) {
  std::optional<EdgeKind> best;
  size_t pos = 0;
  while ((pos = def.find(name, pos)) != std::string_view::npos) {
    size_t after = pos + name.size();
    auto before_c = char_before(def, pos);
    auto after_c = char_at(def, after);
    size_t at = pos;
    pos = after;  // occurrences do not overlap
    if ((before_c && is_word_char(*before_c)) || (after_c && is_word_char(*after_c))) continue;
    std::optional<EdgeKind> cand;
    if (before_c && *before_c == U'<') {
      cand = markup ? EdgeKind::Renders : EdgeKind::Type;
    } else {
      std::string_view rest = text::trim_start(def.substr(after));
      if (rest.starts_with("(") || rest.starts_with("::<"))
        cand = (at > 0 && def[at - 1] == '.') ? EdgeKind::Names : EdgeKind::Calls;
    }
    if (cand && (!best || *cand > *best)) best = cand;
  }
  return best;
}

// Languages whose code can call each other's definitions directly: JavaScript and
// TypeScript (TSX included) import one another; every other language stands alone.
enum class Family : uint8_t { None, Rust, Script, Python, Go };

Family family_of(std::string_view path) {
  using structure::Language;
  auto lang = structure::language_for_path(path);
  if (!lang) return Family::None;
  switch (*lang) {
    case Language::Rust:
      return Family::Rust;
    case Language::TypeScript:
    case Language::Tsx:
    case Language::JavaScript:
      return Family::Script;
    case Language::Python:
      return Family::Python;
    case Language::Go:
      return Family::Go;
  }
  return Family::None;
}

void link_edges(ChangeMap& map, const std::vector<size_t>& selected,
                const std::unordered_map<std::string_view, std::string_view>& texts) {
  std::vector<Family> family(map.symbols.size());
  for (size_t i : selected) family[i] = family_of(map.symbols[i].path);
  for (size_t s : selected) {
    const MapSymbol& S = map.symbols[s];
    if (S.kind == "mod" || S.kind == "impl" || S.kind == "class" || S.kind == "trait") continue;
    auto file = texts.find(S.path);
    if (file == texts.end()) continue;
    std::string_view def = definition_text(file->second, S.start_line, S.end_line);
    bool markup = family[s] == Family::Script;
    for (size_t t : selected) {
      if (t == s) continue;
      const MapSymbol& T = map.symbols[t];
      if (T.name == S.name) continue;
      // A same-named definition in another language is not what this code calls.
      if (family[t] != family[s]) continue;
      if (T.path == S.path && T.start_line >= S.start_line && T.end_line <= S.end_line) continue;
      if (T.name.empty()) continue;
      auto kind = strongest_use(def, T.name, markup);
      if (!kind) continue;
      if (*kind == EdgeKind::Names && T.path != S.path) continue;
      // `selected` is ascending and each pair is visited once, so edges come out in
      // (from, to) order with no duplicates.
      map.edges.push_back(MapEdge{s, t, *kind});
    }
  }
}

}  // namespace

bool is_test_symbol(const std::vector<MapSymbol>& symbols, size_t index) {
  const MapSymbol& s = symbols[index];
  if (blast::is_test_path(s.path) || is_test_module(s)) return true;
  for (size_t i = 0; i < symbols.size(); ++i) {
    if (i == index) continue;
    const MapSymbol& m = symbols[i];
    if (m.path == s.path && is_test_module(m) && m.start_line <= s.start_line &&
        m.end_line >= s.end_line)
      return true;
  }
  return false;
}

namespace {

// What the prompt shows of one parsed changed file: the definitions around its
// visible lines and the measured functions they touch.
struct PromptFile {
  std::string_view path;
  std::vector<Symbol> symbols;
  std::vector<FunctionComplexity> functions;
};

// Up to three blocks, one blank line apart, no trailing newline: the changed
// symbols, the changed regions of files without any, the complexity of changed
// functions.
std::string render_prompt(const Options& config, std::string_view diff,
                          const std::vector<PromptFile>& files) {
  std::string prompt;
  std::unordered_set<std::string_view> has_symbol_line;
  for (const auto& f : files) {
    if (f.symbols.empty()) continue;
    prompt += has_symbol_line.empty() ? "Changed symbols:\n" : "\n";
    prompt += symbol_line(f.path, f.symbols);
    has_symbol_line.insert(f.path);
  }
  auto regions = structure::changed_regions(diff);
  std::erase_if(regions, [&](const auto& r) { return has_symbol_line.count(r.path) > 0; });
  if (!regions.empty()) {
    if (!prompt.empty()) prompt += "\n\n";
    prompt += structure::render_changed_regions(regions);
  }
  std::vector<std::string> complexity;
  for (const auto& f : files) {
    for (auto& l : complexity_lines(f.functions, config, f.path))
      complexity.push_back(std::move(l));
  }
  if (!complexity.empty()) {
    if (!prompt.empty()) prompt += "\n\n";
    prompt += "Complexity of changed functions (cyclomatic / cognitive; grade A best, F worst):\n";
    for (size_t i = 0; i < complexity.size(); ++i) {
      if (i) prompt += '\n';
      prompt += complexity[i];
    }
  }
  return prompt;
}

}  // namespace

Built build(const Options& config, std::string_view diff, const std::vector<InputFile>& files,
            MapDetail detail) {
  Built out;
  ChangeMap& map = out.map;
  const bool full = detail != MapDetail::PromptOnly;
  std::vector<PromptFile> prompt_files;
  std::unordered_map<std::string, std::vector<size_t>> symbols_by_path;
  std::unordered_map<std::string, uint32_t> worst_by_path;

  for (const auto& [file, text] : files) {
    auto tree = structure::parse(file.language, text);
    if (!tree) continue;
    TSNode root = tree->root();
    PromptFile& shown = prompt_files.emplace_back(
        PromptFile{file.path,
                   structure::collect_symbols(file.language, root, text, file.commentable_lines),
                   {}});
    if (config.complexity_metrics)
      shown.functions = function_complexity(file.path, root, text, file.commentable_lines);
    if (!full) continue;

    const std::vector<FunctionComplexity>& metrics = shown.functions;
    if (!metrics.empty()) {
      uint32_t worst = 0;
      for (const auto& m : metrics) worst = std::max(worst, m.cyclomatic);
      worst_by_path[file.path] = worst;
    }
    // The map shows what the added lines touch; without added lines (a pure
    // deletion) it falls back to the definitions around the visible lines.
    std::vector<Symbol> added_symbols;
    bool reuse = file.added_lines.empty() || file.added_lines == file.commentable_lines;
    if (!reuse)
      added_symbols = structure::collect_symbols(file.language, root, text, file.added_lines);
    const std::vector<Symbol>& map_symbols = reuse ? shown.symbols : added_symbols;

    std::unordered_map<std::pair<std::string_view, uint32_t>, uint32_t, NameLineHash> by_key;
    for (const auto& m : metrics) by_key[{m.name, m.line}] = m.cyclomatic;
    auto& indices = symbols_by_path[file.path];
    for (const auto& s : map_symbols) {
      MapSymbol ms{s.name, file.path, std::nullopt, s.kind, s.start_line, s.end_line};
      if (auto it = by_key.find({s.name, s.start_line}); it != by_key.end())
        ms.cyclomatic = it->second;
      indices.push_back(map.symbols.size());
      map.symbols.push_back(std::move(ms));
    }
  }

  out.prompt = render_prompt(config, diff, prompt_files);
  if (!full) return out;

  auto counts = line_counts(diff);
  for (auto& path : structure::changed_paths(diff)) {
    MapFile f;
    if (auto it = symbols_by_path.find(path); it != symbols_by_path.end()) f.symbols = it->second;
    if (auto it = worst_by_path.find(path); it != worst_by_path.end())
      f.worst_cyclomatic = it->second;
    if (auto it = counts.find(path); it != counts.end()) {
      f.added = it->second.first;
      f.removed = it->second.second;
    }
    f.path = std::move(path);
    map.files.push_back(std::move(f));
  }

  if (detail == MapDetail::WithEdges) {
    std::vector<size_t> selected =
        select_for_linking(map.symbols, config.diagram_max_nodes, map.capped);
    std::unordered_map<std::string_view, std::string_view> texts;
    for (const auto& [file, text] : files) texts.emplace(file.path, text);
    link_edges(map, selected, texts);
  }
  return out;
}

Built build_local(const Options& config, const std::filesystem::path& root, std::string_view diff,
                  MapDetail detail) {
  std::vector<InputFile> inputs;
  for (auto& file : structure::changed_files(config, diff)) {
    // Checkout access reads "/x" as "x"; a diff path written that way names no file
    // of this change.
    if (file.path.starts_with('/')) continue;
    std::string text;
    try {
      text = repo::read_file(root, file.path, MAX_FILE_BYTES);
    } catch (const Error&) {
      continue;  // missing, unreadable, outside the checkout, too large or not UTF-8
    }
    inputs.emplace_back(std::move(file), std::move(text));
  }
  return build(config, diff, inputs, detail);
}

}  // namespace zentrivo::code::changemap
