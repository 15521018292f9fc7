// The lockfile readers over a diff: every package they report is named and pinned.
#include "deps/lockfiles.hpp"
#include "fuzz.hpp"

using namespace zentrivo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view diff = fuzz::as_text(data, size);
  for (const auto& p : deps::changed_packages(diff)) {
    FUZZ_CHECK(!p.name.empty());
    FUZZ_CHECK(!p.version.empty());
    FUZZ_CHECK(deps::is_pinned_version(p.version));
  }
  (void)deps::added_lines(diff);
  (void)deps::body_lines(diff);
  return 0;
}
