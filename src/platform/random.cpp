#include "platform/random.hpp"

#ifdef _WIN32
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include "core/error.hpp"
#else
#include <openssl/rand.h>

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
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v) != 1) {
    std::random_device rd;
    v = (static_cast<uint64_t>(rd()) << 32) ^ rd();
  }
  return v;
}

#endif

}  // namespace zentrivo::platform
