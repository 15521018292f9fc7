// The `.vexil.toml` reader: all or nothing, never a crash, and what it accepts
// turns into its JSON form.
#include "config/repo_config.hpp"
#include "core/error.hpp"
#include "fuzz.hpp"

using namespace zentrivo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    RepoConfig parsed = RepoConfig::parse(fuzz::as_text(data, size));
    (void)parsed.to_json().dump();
  } catch (const Error&) {
  }
  return 0;
}
