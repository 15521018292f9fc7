// The settings the code-structure library reads, taken from a review's `Config`.
// Called by the review pipelines before they build the change map and the blast
// radius.
#pragma once

#include "code/options.hpp"
#include "config/config.hpp"

namespace zentrivo::review {

code::Options code_options(const Config& config);

}  // namespace zentrivo::review
