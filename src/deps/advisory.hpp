// What one OSV detail record says about an advisory, as the scan reports it: a
// one-line summary, a coarse severity, the first fixed version of a package, the
// rank that orders advisories, and the advisory's web link. Called by deps/osv
// when it builds `DepAdvisory` records. None of these fail.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deps/wire.hpp"

namespace zentrivo::deps {

// The trimmed `summary`, else the first non-blank line of `details`, else "".
std::string advisory_summary(const VulnDetail& detail);

// The string "severity" of the record's `database_specific`, else of the first
// `affected` entry whose `database_specific` has one; ASCII upper-cased.
std::optional<std::string> advisory_severity(const VulnDetail& detail);

// The first `fixed` event of the `affected` entries naming this package (name
// byte for byte, ecosystem ignoring ASCII case).
std::optional<std::string> first_fixed(const std::vector<Affected>& affected,
                                       std::string_view ecosystem, std::string_view name);

// CRITICAL 4, HIGH 3, MEDIUM or MODERATE 2, LOW 1, anything else or absent 0.
int advisory_severity_rank(const std::optional<std::string>& severity);

// `id` percent-encoded as one URL path segment: every byte but A-Z a-z 0-9 "-._~"
// becomes %XX, and a segment of only dots is encoded whole, so an id can neither
// add a path level nor climb out of the one it is put in.
std::string path_segment(std::string_view id);

// The advisory's page on the public OSV web site (not the API base).
std::string advisory_url(std::string_view id);

}  // namespace zentrivo::deps
