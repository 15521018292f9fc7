/*
 * Reduces an advisory's detail record to the short values a scan reports, and turns its id into a
 * link. The functions share no state, and a value the record lacks comes back as an empty string,
 * nullopt or rank 0. The scan ranks the severity found here, and path_segment serves both the web
 * link and the detail request.
 */
#include "deps/advisory.hpp"

#include "core/text.hpp"
#include "http/client.hpp"

namespace zentrivo::deps {

namespace {

constexpr std::string_view kOsvWebVulnerability = "https://osv.dev/vulnerability/";

}  // namespace

std::string advisory_summary(const VulnDetail& detail) {
  if (detail.summary) {
    std::string_view s = text::trim(*detail.summary);
    if (!s.empty()) return std::string(s);
  }
  std::string out;
  if (detail.details) {
    // The walk cannot stop early, so later lines are still visited; the first non-blank one stays
    // because `out` is no longer empty.
    text::for_each_line(*detail.details, [&](std::string_view line, std::string_view) {
      if (out.empty()) out = text::trim(line);
    });
  }
  return out;
}

std::optional<std::string> advisory_severity(const VulnDetail& detail) {
  // A severity on the record itself wins, even an empty one.
  if (detail.database_severity) return text::ascii_upper(*detail.database_severity);
  for (const auto& a : detail.affected)
    if (a.database_severity) return text::ascii_upper(*a.database_severity);
  return std::nullopt;
}

std::optional<std::string> first_fixed(const std::vector<Affected>& affected,
                                       std::string_view ecosystem, std::string_view name) {
  for (const auto& a : affected) {
    if (!a.package || !a.package->name || !a.package->ecosystem) continue;
    if (*a.package->name != name || !text::ascii_iequals(*a.package->ecosystem, ecosystem))
      continue;
    // Record order decides, not version order: fixes listed as 2.0.1 then 1.9.5 give 2.0.1. A
    // matching entry without a fix passes the search on to the next.
    for (const auto& r : a.ranges)
      for (const auto& e : r.events)
        if (e.fixed) return e.fixed;
  }
  return std::nullopt;
}

int advisory_severity_rank(const std::optional<std::string>& severity) {
  if (!severity) return 0;
  std::string s = text::ascii_upper(*severity);
  if (s == "CRITICAL") return 4;
  if (s == "HIGH") return 3;
  if (s == "MEDIUM" || s == "MODERATE") return 2;
  if (s == "LOW") return 1;
  return 0;
}

std::string path_segment(std::string_view id) {
  // "." and ".." would name the directory or its parent, not a segment.
  if (id.find_first_not_of('.') == std::string_view::npos) {
    // ".." becomes "%2E%2E"; an empty id also lands here and stays empty.
    std::string out;
    for (size_t i = 0; i < id.size(); ++i) out += "%2E";
    return out;
  }
  return http::percent_encode(id, /*keep_slash=*/false);
}

std::string advisory_url(std::string_view id) {
  return std::string(kOsvWebVulnerability) + path_segment(id);
}

}  // namespace zentrivo::deps
