// Message digests from the system's crypto library (OpenSSL on POSIX, CNG on
// Windows). Callers: the inline-comment fingerprint and anything else hashing text.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zentrivo::platform {

std::array<uint8_t, 32> sha256(std::string_view data);
// Only where a peer's format asks for it (GitLab line codes), never for security.
std::array<uint8_t, 20> sha1(std::string_view data);

}  // namespace zentrivo::platform
