// The "Dependency advisories" section of a review's summary comment. Called by
// review/dependency_scan, for the summary of a reviewed pull request and for the
// summary of one with nothing reviewable left.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "deps/records.hpp"

namespace zentrivo::deps {

// The markdown section, one list line per advisory in list order; "" for an empty
// list. It ends without a line break.
std::string render_advisories(const std::vector<DepAdvisory>& advisories);

// `text` safe inside a markdown link's brackets: markdown punctuation is
// backslash-escaped and line breaks become spaces, so an advisory id cannot close
// the link early or start markup of its own.
std::string escape_link_text(std::string_view text);

}  // namespace zentrivo::deps
