// The `.env` reader: a file loads whole or not at all.
#include "bin/zentrivo/dotenv.hpp"
#include "fuzz.hpp"

using namespace zentrivo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto vars = cli::parse_dotenv(fuzz::as_text(data, size));
  if (vars) {
    for (const auto& [name, value] : *vars) FUZZ_CHECK(!name.empty());
  }
  return 0;
}
