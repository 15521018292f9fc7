// Diff preparation end to end: glob filters, hygiene findings, ranking, bundling
// and packing. The first part sets the budget and the glob lists, the second is
// the diff.
#include "review/prepare_diff.hpp"
#include "diff/diff.hpp"
#include "fuzz.hpp"

using namespace zentrivo;

namespace {

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  diff::for_each_line(text, [&](std::string_view l) { out.emplace_back(l); });
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = fuzz::split_parts(fuzz::as_text(data, size));
  // A lone part is the diff alone, under the default settings' glob lists.
  std::string_view settings = parts.size() > 1 ? parts[0] : std::string_view();
  std::string_view raw = parts.size() > 1 ? parts[1] : parts[0];

  Config config;
  uint64_t budget = 0;
  for (char c : settings.substr(0, 6)) budget = budget * 10 + static_cast<unsigned char>(c) % 10;
  config.max_diff_chars = budget;
  config.file_bundling = settings.size() % 2 == 0;
  auto globs = fuzz::split_parts(settings, "\n--\n");
  if (globs.size() > 1) {
    config.include_globs = lines_of(fuzz::part(globs, 1));
    config.exclude_globs = lines_of(fuzz::part(globs, 2));
    config.vendored_globs = lines_of(fuzz::part(globs, 3));
  }

  auto prepared = review::prepare_diff(config, raw);
  // Taking the diff over must not change what is shown.
  auto owned = review::prepare_owned_diff(config, std::string(raw));
  FUZZ_CHECK(owned.text == prepared.text);
  FUZZ_CHECK(owned.truncated == prepared.truncated);
  return 0;
}
