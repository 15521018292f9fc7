// The JSON Schema documents of the three finding-lifecycle outputs, each with the
// records it refers to under "$defs", for client packages that generate their
// types from them. Called by the command line's `schema` command.
#pragma once

#include "core/json.hpp"

namespace zentrivo::findings {

json::Sorted findings_output_root_schema();
json::Sorted resolve_output_root_schema();
json::Sorted explain_output_root_schema();

}  // namespace zentrivo::findings
