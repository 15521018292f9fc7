#include "config_spec.hpp"

#include "core/error.hpp"

namespace zentrivo::config_spec {

// Filled in with the documented table.
std::string docs_table() { throw Error("settings documentation is not built yet"); }
std::string settings_json() { throw Error("settings documentation is not built yet"); }

}  // namespace zentrivo::config_spec
