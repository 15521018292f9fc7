/*
 * Reserves string capacity and, off Windows, advises huge pages once it reaches 8 MiB.
 */
#include "platform/pages.hpp"

#include <cstdint>

#ifndef _WIN32
#include <sys/mman.h>
#endif

namespace zentrivo::platform {

void reserve_large(std::string& buffer, size_t size) {
  buffer.reserve(size);
#ifndef _WIN32
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  if (buffer.capacity() < 4 * kHuge) return;
  // Start rounds up and end rounds down to 2 MiB, keeping the advice inside the buffer: 0x300000
  // becomes 0x400000.
  auto begin = (reinterpret_cast<uintptr_t>(buffer.data()) + kHuge - 1) & ~(kHuge - 1);
  auto end = (reinterpret_cast<uintptr_t>(buffer.data()) + buffer.capacity()) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

}  // namespace zentrivo::platform
