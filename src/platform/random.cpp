/*
 * Fills one 64-bit value from the operating system's generator, with one implementation picked at
 * compile time for Windows and another for the rest; neither keeps state between calls.
 */
#include "platform/random.hpp"

#ifdef _WIN32
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include "core/error.hpp"
#else
#include <sys/random.h>

#include <cerrno>
#include <random>
#endif

namespace zentrivo::platform {

#ifdef _WIN32

uint64_t random_u64() {
  uint64_t v = 0;
  if (::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&v), sizeof v,
                        BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0)
    throw Error("the system's random generator failed");
  return v;
}

#else

uint64_t random_u64() {
  uint64_t v = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&v);
  size_t have = 0;
  while (have < sizeof v) {
    const ssize_t got = ::getrandom(bytes + have, sizeof v - have, 0);
    // A signal may interrupt the call, which then asks again for the same remainder.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += static_cast<size_t>(got);
  }
  if (have < sizeof v) {  // a kernel without the call
    std::random_device rd;
    // Each rd() gives 32 bits, so two fill the halves, replacing partial bytes.
    v = (static_cast<uint64_t>(rd()) << 32) ^ rd();
  }
  return v;
}

#endif

}  // namespace zentrivo::platform
