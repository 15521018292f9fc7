#include "review/request.hpp"

#include "review/change_map_sections.hpp"

namespace zentrivo::review {

void append_change_map_sections(const Config& config, std::string_view provider,
                                const changemap::ChangeMap& map,
                                const std::vector<llm::Finding>& findings, std::string& summary) {
  if (config.walkthrough) {
    summary += changemap::render_walkthrough(map, findings, config.walkthrough_max_symbols);
  }
  if (config.diagram && (provider == "local" || provider == "github" || provider == "gitlab")) {
    summary += changemap::render_diagram(map);
  }
}

}  // namespace zentrivo::review
