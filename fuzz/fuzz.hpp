// What every fuzz target shares: silenced logging (a target's log lines would cost
// more than the code under test) and the splitting of one input into several texts
// for readers that take more than one.
#pragma once

#include <spdlog/spdlog.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zentrivo::fuzz {

// The bytes libFuzzer hands over, as text.
inline std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at each occurrence of `separator` (the dictionaries carry it), so
// a mutation can move bytes from one part to another.
inline std::vector<std::string_view> split_parts(std::string_view input,
                                                 std::string_view separator = "\n====\n") {
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (true) {
    size_t at = input.find(separator, pos);
    if (at == std::string_view::npos) break;
    parts.push_back(input.substr(pos, at - pos));
    pos = at + separator.size();
  }
  parts.push_back(input.substr(pos));
  return parts;
}

// The part at `i`, or empty text when the input has fewer.
inline std::string_view part(const std::vector<std::string_view>& parts, size_t i) {
  return i < parts.size() ? parts[i] : std::string_view();
}

inline void quiet_logs() {
  spdlog::set_level(spdlog::level::off);
}

// A broken promise of the code under test: abort so libFuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                         \
  do {                                                                           \
    if (!(cond)) {                                                               \
      spdlog::set_level(spdlog::level::err);                                     \
      spdlog::error("fuzz check failed: {} ({}:{})", #cond, __FILE__, __LINE__); \
      __builtin_trap();                                                          \
    }                                                                            \
  } while (0)

}  // namespace zentrivo::fuzz

// Every target silences logging once, before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zentrivo::fuzz::quiet_logs();
  return 0;
}
