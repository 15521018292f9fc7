// The "Dependency advisories" section of a review's summary comment. Called by
// review/dependency_scan, for the summary of a reviewed pull request and for the
// summary of one with nothing reviewable left.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "deps/records.hpp"

namespace zentrivo::deps {

// The markdown section: the count of every advisory found, one list line per listed
// advisory in list order, then a line for those counted but not listed and one for
// those whose details were not read, counted by why, when there are any; "" when
// nothing was found. It ends without a line break.
std::string render_advisories(const std::vector<DepAdvisory>& advisories,
                              const Omitted& omitted = {});

// `text` safe inside a markdown link's brackets: markdown punctuation is
// backslash-escaped and line breaks become spaces, so an advisory id cannot close
// the link early or start markup of its own.
std::string escape_link_text(std::string_view text);

}  // namespace zentrivo::deps
