// What people are told when a code host gave a pull request's change only in part
// (files sent without their changes, left out for size, or past the end of a list
// the host cut): one notice in the summary comment and the same words on the
// terminal. A change the host gave whole gets neither.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "providers/types.hpp"

namespace zentrivo::review {

// The notice: how many changed files the review did not see the changes of and
// why, naming the first ten by path (each a code span), and where the host's list
// was cut, that files past it went unseen. Empty when nothing was withheld.
std::string withheld_notice(const Withheld& withheld);

// The same words, paths as they are, logged once at WARN as "{repo}#{pr}: this
// review saw only part of the change. ..."; nothing when nothing was withheld.
void warn_withheld(const Withheld& withheld, std::string_view repo, uint64_t pr);

}  // namespace zentrivo::review
