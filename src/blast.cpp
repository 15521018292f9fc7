/*
 * Holds the text rules around a reference search: which paths count as tests, how a match line
 * splits into path and line number, and how a list of references is shortened for display. The
 * functions share no state and need no order of calls; each works on its arguments alone.
 */
#include "blast.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>

#include "core/text.hpp"

namespace zentrivo::blast {

namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

bool is_test_path(std::string_view path) {
  const std::string p = ascii_lower(path);
  for (std::string_view dir : {"/tests/", "/test/", "__tests__", "/spec/"})
    if (p.find(dir) != std::string::npos) return true;
  const size_t slash = p.rfind('/');
  const std::string_view name =
      slash == std::string::npos ? std::string_view(p) : std::string_view(p).substr(slash + 1);
  if (name.find(".test.") != std::string_view::npos ||
      name.find(".spec.") != std::string_view::npos)
    return true;
  // All four suffixes are eight characters long, so a shorter name cannot match.
  if (name.size() >= 8)
    for (std::string_view suffix : {"_test.go", "_test.py", "_test.rs", "_spec.rb"})
      if (name.ends_with(suffix)) return true;
  return name.size() >= 5 && name.starts_with("test_");
}

std::optional<std::pair<std::string, uint64_t>> parse_hit(std::string_view line) {
  const size_t first = line.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = line.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view digits = text::trim(line.substr(first + 1, second - first - 1));
  // std::from_chars accepts no leading plus sign, so one is removed here and "+12" reads as 12.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  uint64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Requiring the parse to stop at the very end rejects "12x"; a number past 64 bits fails through
  // `ec`.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  return std::pair{std::string(line.substr(0, first)), n};
}

std::string join_capped(const std::vector<Reference>& refs, uint64_t limit) {
  std::string out;
  // Comparing before the cast keeps a limit too large for size_t from being cut down.
  const size_t shown = limit < refs.size() ? static_cast<size_t>(limit) : refs.size();
  for (size_t i = 0; i < shown; ++i) {
    if (i) out += ", ";
    out += fmt::format("{}:{}", refs[i].path, refs[i].line);
  }
  if (refs.size() > shown) out += fmt::format(" (+{} more)", refs.size() - shown);
  return out;
}

}  // namespace zentrivo::blast
