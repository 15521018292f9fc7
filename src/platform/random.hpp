// Random values from the system's generator (getrandom on Linux, CNG on Windows).
// Callers: temporary directory names, the prompt's fence word (review/prompt) and
// the Windows pipe names of child processes.
#pragma once

#include <cstdint>

namespace zentrivo::platform {

uint64_t random_u64();

}  // namespace zentrivo::platform
