#include "review/request.hpp"

#include "review/change_map_sections.hpp"

namespace zentrivo::review {

void append_change_map_sections(const Config& config, std::string_view provider,
                                const changemap::ChangeMap& map,
                                const std::vector<llm::Finding>& findings, std::string& summary) {
  // A blank line before each section: markdown glued to the summary's last line is
  // not a block, so hosts would show the <details> table as plain text.
  auto append = [&summary](std::string section) {
    if (!section.empty()) summary += "\n\n" + section;
  };
  if (config.walkthrough) {
    append(changemap::render_walkthrough(map, findings, config.walkthrough_max_symbols));
  }
  if (config.diagram && (provider == "local" || provider == "github" || provider == "gitlab")) {
    append(changemap::render_diagram(map));
  }
}

}  // namespace zentrivo::review
