// Glob compilation for the path filters: each input line a pattern, the last one
// also a path to match against the compiled set.
#include "diff/glob.hpp"
#include "core/text.hpp"
#include "diff/diff.hpp"
#include "fuzz.hpp"

using namespace zentrivo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> patterns;
  diff::for_each_line(fuzz::as_text(data, size), [&](std::string_view l) {
    (void)diff::glob_to_regex(l);
    patterns.emplace_back(l);
  });
  if (patterns.empty()) return 0;
  std::string path = patterns.back();
  if (auto set = diff::build_glob_set(patterns)) {
    (void)set->matches(path);
    (void)set->matches("src/" + path);
  }
  (void)text::quoted_for_log(path);
  return 0;
}
