// Base64 (the standard alphabet, padded) for Basic authorisation headers and for
// git's extra HTTP header; the HTTP client and the clone step call it.
#pragma once

#include <string>
#include <string_view>

namespace zentrivo::base64 {

std::string encode(std::string_view bytes);

}  // namespace zentrivo::base64
