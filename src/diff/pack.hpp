// Packing a diff to a character budget: whole files kept by priority (sources
// before tests before docs and lockfiles, smaller first), never a file cut, and
// related files (a source and its test, the language variants of one resource)
// kept together. Called by the diff preparation (review/prepare_diff) on the
// sections its filters kept; the budget and the bundling switch come in
// `PackOptions`, never the whole settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "diff/diff.hpp"

namespace zentrivo::diff {

struct PackOptions {
  uint64_t budget = 0;  // characters
  bool bundling = true;
};

// 2 for source, 1 for tests and fixtures, 0 for docs, lockfiles and top-level JSON.
int file_kind_rank(std::string_view path);
// Files sharing a key travel together when packing: a source and its test, the
// language variants of one resource. `position` makes path-less sections unique.
std::string bundle_key(std::string_view path, size_t position);

struct PackedDiff {
  std::string text;
  std::vector<std::string> omitted;  // output order
};
// Keeps whole files by priority until `budget` characters are used; never cuts a
// file. A diff within budget comes back unchanged.
PackedDiff pack_diff(std::string_view diff, uint64_t budget, bool bundling);

// The sections `keep` marks (of `sections`, the split of `diff`) packed like
// `pack_diff` of their joined text. Kept text that is blank, or within the budget,
// comes back unpacked. Sections that git headers bound are packed where they stand
// instead of joined and split again, so their line ends are normalised once (a
// carriage return that ends a line's own text stays). `owned`, when given, holds
// `diff`'s bytes and is moved from when the whole diff is the answer, so a diff
// shown whole is never copied.
PackedDiff pack_sections(std::string_view diff, const std::vector<SectionSpan>& sections,
                         const std::vector<bool>& keep, const PackOptions& options,
                         std::string* owned = nullptr);

}  // namespace zentrivo::diff
