/*
 * Renders a change map as two collapsible Markdown blocks: a table with one row per file, and a
 * Mermaid flowchart of the edges between symbols. The append function at the end picks the blocks
 * by settings and host, and each renderer signals "nothing to show" with an empty string, which is
 * then dropped. Symbols are referred to throughout by their index in `map.symbols`: files list
 * these indexes, edges join them, and the flowchart builds its node ids from them. The cell and
 * label helpers make paths and names fit for the table or the Mermaid block.
 */
#include "review/change_map_sections.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/markdown.hpp"
#include "review/findings.hpp"
#include "review/render.hpp"

namespace zentrivo::review {

using code::changemap::ChangeMap;
using code::changemap::EdgeKind;
using code::changemap::MapFile;
using code::changemap::MapSymbol;

namespace {

// Stands in a cell that has no value, so a missing measurement is not read as zero.
constexpr std::string_view kEmptyCell = "\u2014";

// Calls get a solid arrow and every other kind a dotted one with its label. The final return
// covers a value outside the enumerators.
std::string_view arrow(EdgeKind k) {
  switch (k) {
    case EdgeKind::Names:
      return "-.->|names|";
    case EdgeKind::Type:
      return "-.->|type|";
    case EdgeKind::Renders:
      return "-.->|renders|";
    case EdgeKind::Calls:
      return "-->";
  }
  return "-->";
}

// The grade letter comes first and the number it was derived from follows in brackets.
std::string worst_cell(const MapFile& f) {
  if (!f.worst_cyclomatic) return std::string(kEmptyCell);
  return fmt::format("{} ({})", code::changemap::grade(*f.worst_cyclomatic), *f.worst_cyclomatic);
}

// One emoji per finding, highest severity first. Sorting works on a copy of the pointers, so the
// caller's group keeps its order, and being stable it leaves equal severities as they came.
std::string findings_cell(const std::vector<const llm::Finding*>* group) {
  if (!group || group->empty()) return std::string(kEmptyCell);
  std::vector<const llm::Finding*> sorted = *group;
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
    return severity_rank(a->severity) > severity_rank(b->severity);
  });
  std::string out;
  for (const auto* f : sorted) out += severity_emoji(f->severity);
  return out;
}

// Two overloads of `f` and one `g`, all of one kind, with a limit of 1 give `f` followed by "(+1
// more)": the overloads merge into one entry before the limit applies.
std::string symbols_cell(const ChangeMap& map, const MapFile& f, uint64_t max_symbols) {
  if (f.symbols.empty()) return std::string(kEmptyCell);
  // An overloaded name is listed once; the "more" count is taken after the merge.
  std::vector<const MapSymbol*> distinct;
  std::unordered_set<std::string> seen;
  for (size_t i : f.symbols) {
    const MapSymbol& s = map.symbols[i];
    // The zero byte keeps kind and name apart in the key; without it, "ab" + "c" and "a" + "bc"
    // would count as the same symbol.
    std::string key = std::string(s.kind);
    key += '\0';
    key += s.name;
    if (seen.insert(std::move(key)).second) distinct.push_back(&s);
  }
  std::string out;
  // The minimum is taken in 64 bits before narrowing, so a huge limit cannot wrap where size_t is
  // smaller; the result never exceeds the number of entries.
  size_t shown = static_cast<size_t>(std::min<uint64_t>(max_symbols, distinct.size()));
  for (size_t i = 0; i < shown; ++i) {
    if (i) out += ", ";
    // A name is whatever the grammar's name node holds: a computed TypeScript name
    // spans lines and holds backticks, which would end the span, the row and the
    // section, and put its lines at the margin of the comment.
    out += markdown::code_span(
        escape_cell(fmt::format("{} {}", distinct[i]->kind, distinct[i]->name)));
  }
  // With a limit of 0 the loop adds nothing, so the separator is skipped and three symbols read
  // just "(+3 more)".
  if (distinct.size() > shown) {
    if (shown) out += ", ";
    out += fmt::format("_(+{} more)_", distinct.size() - shown);
  }
  return out;
}

}  // namespace

std::string escape_cell(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // A bare pipe would end the cell, even inside a code span, and shift the columns after it.
    if (c == '|') out += '\\';
    out += c;
  }
  return out;
}

// Labels are written between `["` and `"]`, so a double quote in the text would end one early.
std::string mermaid_label(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // The carriage return of a "\r\n" pair is skipped and its newline becomes the space, so
    // "a\r\nb" gives "a b" with one space, not two.
    const char c = s[i];
    // One line, so none of it can begin a line of the ```mermaid fence: a line of
    // backticks there (a path git quoted, a computed name) would close it, and what
    // follows would stand in the comment as Markdown.
    if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    if (c == '\n' || c == '\r')
      out += ' ';
    else if (c == '"')
      out += '\'';
    else if (c != '(' && c != ')' && c != '[' && c != ']' && c != '{' && c != '}')
      out += c;
  }
  return out;
}

std::string render_walkthrough(const ChangeMap& map, const std::vector<llm::Finding>& findings,
                               uint64_t max_symbols) {
  if (map.files.empty()) return {};
  // Keys and pointers borrow from `findings`, which must stay unchanged while the map is in use. A
  // finding whose file is not in the change map appears in no row.
  std::unordered_map<std::string_view, std::vector<const llm::Finding*>> by_file;
  for (const auto& f : findings) by_file[f.file].push_back(&f);
  size_t symbol_count = 0;
  // Overloads count one by one here, so the heading can show more symbols than the cells list
  // after merging.
  for (const auto& f : map.files) symbol_count += f.symbols.size();

  std::string out = fmt::format(
      "<details>\n<summary>\U0001F5FA\uFE0F <b>Walkthrough</b> \u2014 {} file(s), {} changed "
      "symbol(s)</summary>\n\n| File | +/\u2212 | Worst complexity | Findings | Changed symbols "
      "|\n| --- | --- | --- | --- | --- |\n",
      map.files.size(), symbol_count);
  for (const auto& f : map.files) {
    auto group = by_file.find(f.path);
    out += fmt::format("| {} | +{} \u2212{} | {} | {} | {} |\n",
                       markdown::code_span(escape_cell(f.path)), f.added, f.removed, worst_cell(f),
                       findings_cell(group == by_file.end() ? nullptr : &group->second),
                       symbols_cell(map, f, max_symbols));
  }
  out += "\n</details>";
  return out;
}

std::string render_diagram(const ChangeMap& map) {
  if (map.edges.empty()) return {};
  // Symbols at either end of an edge; the others are left out of the flowchart.
  std::unordered_set<size_t> nodes;
  for (const auto& e : map.edges) {
    nodes.insert(e.from);
    nodes.insert(e.to);
  }
  std::string out =
      "<details>\n<summary>\U0001F517 <b>Change diagram</b> \u2014 how the changed symbols "
      "reference each other</summary>\n\n```mermaid\nflowchart TD\n";
  // Ids come from positions, not from paths or names, so equal names in different files stay
  // separate nodes and no name has to be a valid Mermaid id.
  for (size_t fi = 0; fi < map.files.size(); ++fi) {
    const MapFile& f = map.files[fi];
    bool opened = false;
    for (size_t i : f.symbols) {
      if (!nodes.count(i)) continue;
      // The box is opened at the file's first connected symbol, so a file without one leaves no
      // empty box, and `opened` also decides whether a closing `end` is due.
      if (!opened) {
        out += fmt::format("  subgraph f{}[\"{}\"]\n", fi, mermaid_label(f.path));
        opened = true;
      }
      const MapSymbol& s = map.symbols[i];
      std::string suffix;
      // A symbol at 10 gets no suffix and one at 11 does; this bound has to agree with the
      // footnote below about which grades are shown.
      if (s.cyclomatic && *s.cyclomatic >= 11)
        suffix = fmt::format("<br/>grade {}", code::changemap::grade(*s.cyclomatic));
      out += fmt::format("    n{}[\"{} {}{}\"]\n", i, mermaid_label(s.kind), mermaid_label(s.name),
                         suffix);
    }
    if (opened) out += "  end\n";
  }
  // `from` and `to` are the same indexes used for the node ids above, so each edge meets its
  // declared boxes.
  for (const auto& e : map.edges) out += fmt::format("  n{} {} n{}\n", e.from, arrow(e.kind), e.to);
  out +=
      "```\n\n_Derived from tree-sitter spans, not written by the model: an arrow means one "
      "changed symbol names another inside its own definition. Candidate references \u2014 a "
      "bare call to a name that several modules define is not disambiguated, and a call through "
      "a receiver (`x.name()`) is drawn only within one file, where it is likely to mean what it "
      "looks like. Only changed symbols appear; untouched callers are out of scope. A grade is "
      "shown only at C or worse._";
  if (map.capped)
    out +=
        "\n\n_This change has more symbols than `DIAGRAM_MAX_NODES`, so linking considered only "
        "the most complex ones \u2014 a missing arrow here is not evidence that there isn't "
        "one._";
  out += "\n</details>";
  return out;
}

void append_change_map_sections(const Config& config, const HostCapabilities& host,
                                const ChangeMap& map, const std::vector<llm::Finding>& findings,
                                std::vector<SummarySection>& sections) {
  // Cut short, a table or a diagram would not read (and would leave its <details>
  // open over what follows).
  auto append = [&sections](std::string section, std::string_view name) {
    if (!section.empty()) sections.push_back({std::move(section), name});
  };
  if (config.walkthrough) {
    append(render_walkthrough(map, findings, config.walkthrough_max_symbols), "the walkthrough");
  }
  // Without Mermaid support on the host the diagram is not even rendered, whatever the setting
  // says.
  if (config.diagram && host.mermaid) {
    append(render_diagram(map), "the change diagram");
  }
}

}  // namespace zentrivo::review
