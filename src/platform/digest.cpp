#include "platform/digest.hpp"

#include "core/error.hpp"

#ifdef _WIN32
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

namespace zentrivo::platform {

#ifdef _WIN32

namespace {
// Opened once; an algorithm handle may be used by several threads at a time.
BCRYPT_ALG_HANDLE sha256_algorithm() {
  static const BCRYPT_ALG_HANDLE handle = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (::BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) h = nullptr;
    return h;
  }();
  if (!handle) throw Error("the system's SHA-256 provider is unavailable");
  return handle;
}
}  // namespace

std::array<uint8_t, 32> sha256(std::string_view data) {
  std::array<uint8_t, 32> out{};
  NTSTATUS st = ::BCryptHash(
      sha256_algorithm(), nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
      static_cast<ULONG>(data.size()), out.data(), static_cast<ULONG>(out.size()));
  if (st < 0) throw Error("computing a SHA-256 digest failed");
  return out;
}

#else

std::array<uint8_t, 32> sha256(std::string_view data) {
  std::array<uint8_t, 32> out{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1)
    throw Error("computing a SHA-256 digest failed");
  return out;
}

#endif

}  // namespace zentrivo::platform
