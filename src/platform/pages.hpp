// Large buffers that ask the kernel for huge pages: filling hundreds of MB page by
// page costs more in page faults than in copying. Used by the whole read of
// standard input and by the HTTP client for a large reply body.
#pragma once

#include <cstddef>
#include <string>

namespace zentrivo::platform {

// Reserves `size` bytes in `buffer` and, when that is large, asks for huge pages
// under it. Only a hint (none on Windows); the contents are unchanged.
void reserve_large(std::string& buffer, size_t size);

}  // namespace zentrivo::platform
