// The `.env` reader: a file loads whole or not at all, and a refusal names a line
// of the file.
#include <algorithm>
#include <variant>

#include "bin/zentrivo/dotenv.hpp"
#include "fuzz.hpp"

using namespace zentrivo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  auto parsed = cli::parse_dotenv(text);
  if (const auto* vars = std::get_if<cli::DotenvVars>(&parsed)) {
    for (const auto& [name, value] : *vars) FUZZ_CHECK(!name.empty());
  } else {
    const size_t lines = 1 + static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    const auto& fault = std::get<cli::DotenvFault>(parsed);
    FUZZ_CHECK(fault.line >= 1 && fault.line <= lines && !fault.why.empty());
  }
  return 0;
}
