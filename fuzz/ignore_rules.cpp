// Ignore-rule compilation: the first part is an ignore file, each line of the
// second a path to match (a trailing "/" asks as a directory).
#include "diff/diff.hpp"
#include "fuzz.hpp"
#include "repo/ignore.hpp"

using namespace zentrivo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = fuzz::split_parts(fuzz::as_text(data, size));
  auto rules = repo::IgnoreRules::parse(parts[0]);
  diff::for_each_line(parts[0], [](std::string_view l) { (void)repo::wildmatch_to_regex(l); });
  diff::for_each_line(fuzz::part(parts, 1), [&](std::string_view path) {
    bool is_dir = !path.empty() && path.back() == '/';
    if (is_dir) path.remove_suffix(1);
    (void)rules.match(path, is_dir);
  });
  return 0;
}
