#include "platform/digest.hpp"

#include "core/error.hpp"

#ifdef _WIN32
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>
#else
#include <openssl/evp.h>

#include "platform/library.hpp"
#endif

namespace zentrivo::platform {

#ifdef _WIN32

namespace {
// Opened once; an algorithm handle may be used by several threads at a time.
BCRYPT_ALG_HANDLE open_algorithm(LPCWSTR id) {
  BCRYPT_ALG_HANDLE h = nullptr;
  if (::BCryptOpenAlgorithmProvider(&h, id, nullptr, 0) < 0) h = nullptr;
  return h;
}

template <size_t N>
std::array<uint8_t, N> hash(BCRYPT_ALG_HANDLE algorithm, std::string_view data) {
  if (!algorithm) throw Error("the system's digest provider is unavailable");
  std::array<uint8_t, N> out{};
  NTSTATUS st =
      ::BCryptHash(algorithm, nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                   static_cast<ULONG>(data.size()), out.data(), static_cast<ULONG>(N));
  if (st < 0) throw Error("computing a digest failed");
  return out;
}
}  // namespace

std::array<uint8_t, 32> sha256(std::string_view data) {
  static const BCRYPT_ALG_HANDLE algorithm = open_algorithm(BCRYPT_SHA256_ALGORITHM);
  return hash<32>(algorithm, data);
}

std::array<uint8_t, 20> sha1(std::string_view data) {
  static const BCRYPT_ALG_HANDLE algorithm = open_algorithm(BCRYPT_SHA1_ALGORITHM);
  return hash<20>(algorithm, data);
}

#else

namespace {

// The three functions of libcrypto that digests need. In builds that name its
// run-time file (ZENTRIVO_CRYPTO_RUNTIME) it is loaded on the first digest: linked
// in, its tables cost every start of the program their relocations and its
// processor detection, and most runs never take a digest.
struct Crypto {
  decltype(&::EVP_Digest) digest;
  decltype(&::EVP_sha256) sha256;
  decltype(&::EVP_sha1) sha1;
};

const Crypto& crypto() {
#ifdef ZENTRIVO_CRYPTO_RUNTIME
  static const Crypto loaded = [] {
    static const SharedLibrary lib(ZENTRIVO_CRYPTO_RUNTIME);
    return Crypto{reinterpret_cast<decltype(&::EVP_Digest)>(lib.symbol("EVP_Digest")),
                  reinterpret_cast<decltype(&::EVP_sha256)>(lib.symbol("EVP_sha256")),
                  reinterpret_cast<decltype(&::EVP_sha1)>(lib.symbol("EVP_sha1"))};
  }();
#else
  static const Crypto loaded{&::EVP_Digest, &::EVP_sha256, &::EVP_sha1};
#endif
  return loaded;
}

template <size_t N>
std::array<uint8_t, N> hash(const EVP_MD* md, std::string_view data) {
  std::array<uint8_t, N> out{};
  unsigned int len = 0;
  if (crypto().digest(data.data(), data.size(), out.data(), &len, md, nullptr) != 1 || len != N)
    throw Error("computing a digest failed");
  return out;
}
}  // namespace

std::array<uint8_t, 32> sha256(std::string_view data) {
  return hash<32>(crypto().sha256(), data);
}

std::array<uint8_t, 20> sha1(std::string_view data) {
  return hash<20>(crypto().sha1(), data);
}

#endif

}  // namespace zentrivo::platform
