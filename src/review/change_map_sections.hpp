// The two summary sections drawn from a change map: the collapsible walkthrough
// table (with the review's findings per file) and the Mermaid change diagram.
// Appended by both review pipelines once a review's summary is finished.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "code/changemap.hpp"
#include "config/config.hpp"
#include "llm/contract.hpp"
#include "providers/types.hpp"
#include "review/render.hpp"

namespace zentrivo::review {

// Appends the walkthrough (WALKTHROUGH on) and then the change diagram (DIAGRAM on,
// and `host` draws Mermaid) to the summary's `sections`, each exactly as rendered,
// only when not empty, and to be shown whole or not at all.
void append_change_map_sections(const Config& config, const HostCapabilities& host,
                                const code::changemap::ChangeMap& map,
                                const std::vector<llm::Finding>& findings,
                                std::vector<SummarySection>& sections);

// The collapsible walkthrough table; empty when the map has no files. Reads only
// each finding's `file` and `severity`.
std::string render_walkthrough(const code::changemap::ChangeMap& map,
                               const std::vector<llm::Finding>& findings, uint64_t max_symbols);

// The collapsible Mermaid change diagram; empty when the map has no edges.
std::string render_diagram(const code::changemap::ChangeMap& map);

// "|" becomes "\|" so the text can stand in a Markdown table cell.
std::string escape_cell(std::string_view s);

// Double quotes become single quotes; ( ) [ ] { } are removed; a line break
// ("\r\n", "\n" or "\r") becomes a space.
std::string mermaid_label(std::string_view s);

}  // namespace zentrivo::review
