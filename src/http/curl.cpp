/*
 * Fills the table of libcurl function pointers and sets libcurl up the first time curl() is
 * called; later calls get the same table, or an exception carrying the same stored text.
 */
#include "http/curl.hpp"

#include <string>
#include <variant>

#include "core/error.hpp"
#include "http/client.hpp"
#ifdef ZENTRIVO_CURL_RUNTIME
#include "platform/library.hpp"
#endif

namespace zentrivo::http {

namespace {

CurlLibrary load() {
  CurlLibrary lib;
#ifdef ZENTRIVO_CURL_RUNTIME
  // Static, so the loaded file outlives this call: the pointers taken from it are used long
  // afterwards.
  static const platform::SharedLibrary file(ZENTRIVO_CURL_RUNTIME);
#define ZENTRIVO_CURL_RESOLVE(name) \
  lib.name = reinterpret_cast<decltype(lib.name)>(file.symbol("curl_" #name));
  ZENTRIVO_CURL_FUNCTIONS(ZENTRIVO_CURL_RESOLVE)
#undef ZENTRIVO_CURL_RESOLVE
#else
#define ZENTRIVO_CURL_LINKED(name) lib.name = &::curl_##name;
  ZENTRIVO_CURL_FUNCTIONS(ZENTRIVO_CURL_LINKED)
#undef ZENTRIVO_CURL_LINKED
#endif
  if (lib.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw Error("curl_global_init failed");
  return lib;
}

}  // namespace

const CurlLibrary& curl() {
  // Loaded once; a failure is remembered, not retried, and reported on every use.
  static const std::variant<CurlLibrary, std::string> lib =
      []() -> std::variant<CurlLibrary, std::string> {
    try {
      return load();
    } catch (const Error& e) {
      // Kept as text because an exception leaving the initialiser would make C++ run load() again
      // on the next call.
      return e.full();
    }
  }();
  if (const auto* why = std::get_if<std::string>(&lib))
    throw TransportError(TransportError::Kind::Other, "could not initialise libcurl: " + *why);
  return std::get<CurlLibrary>(lib);
}

}  // namespace zentrivo::http
