#include "review/withheld.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <vector>

#include "core/markdown.hpp"

namespace zentrivo::review {

namespace {

// The most paths the words name; the rest are counted.
constexpr size_t kNamedPaths = 10;

constexpr std::string_view kHead = "This review saw only part of the change.";
constexpr std::string_view kByHost = "withheld by the host, over its per-file limits";
constexpr std::string_view kForSize = "left out for size, past the diff's text cap";

// What the review did not see, after kHead, each path written by `path`.
std::string unseen_words(const Withheld& withheld, std::string (*path)(std::string_view)) {
  std::string out;
  const size_t files = withheld.files.size();
  if (files > 0) {
    const auto by_host = static_cast<size_t>(
        std::count_if(withheld.files.begin(), withheld.files.end(),
                      [](const Withheld::File& f) { return f.why == Withheld::Why::HostLimit; }));
    const size_t for_size = files - by_host;
    std::string why;
    if (for_size == 0) {
      why = kByHost;
    } else if (by_host == 0) {
      why = kForSize;
    } else {
      why = fmt::format("{} {}; {} {}", by_host, kByHost, for_size, kForSize);
    }
    std::vector<std::string> named;
    for (size_t i = 0; i < files && i < kNamedPaths; ++i)
      named.push_back(path(withheld.files[i].path));
    std::string more;
    if (files > kNamedPaths) more = fmt::format(" and {} more", files - kNamedPaths);
    out += fmt::format(" It did not see the changes of {} {} ({}): {}{}.", files,
                       files == 1 ? "file" : "files", why, fmt::join(named, ", "), more);
  }
  switch (withheld.list_cut) {
    case Withheld::ListCut::None:
      break;
    case Withheld::ListCut::Ceiling:
      out += fmt::format(
          " The host listed only the first {} changed files; any after them went unseen.",
          withheld.listed);
      break;
    case Withheld::ListCut::Short:
      out +=
          " The host's list of changed files could not be read to its end; files missing from it "
          "went unseen.";
      break;
  }
  return out;
}

std::string as_code(std::string_view path) {
  return markdown::code_span(path);
}
std::string as_is(std::string_view path) {
  return std::string(path);
}

}  // namespace

std::string withheld_notice(const Withheld& withheld) {
  if (!withheld.any()) return {};
  return fmt::format("_\xE2\x9A\xA0\xEF\xB8\x8F {}{}_", kHead, unseen_words(withheld, as_code));
}

void warn_withheld(const Withheld& withheld, std::string_view repo, uint64_t pr) {
  if (!withheld.any()) return;
  // Lower-case after the pull request's name, as the other lines that lead with it.
  std::string head(kHead);
  head[0] = 't';
  spdlog::warn("{}#{}: {}{}", repo, pr, head, unseen_words(withheld, as_is));
}

}  // namespace zentrivo::review
