// The libcurl functions the HTTP client calls, reached through one table that is
// filled on first use: from libcurl loaded then (builds that name its run-time file
// in ZENTRIVO_CURL_RUNTIME), or from the linked library. Used by http/client.cpp only.
#pragma once

#include <curl/curl.h>

namespace zentrivo::http {

// Names drop the "curl_" prefix: curl/curl.h defines some of the full names as
// type-checking macros.
// clang-format off
#define ZENTRIVO_CURL_FUNCTIONS(X)                                                        \
  X(global_init) X(easy_init) X(easy_cleanup) X(easy_reset) X(easy_setopt) X(easy_perform) \
  X(easy_getinfo) X(easy_strerror) X(slist_append) X(slist_free_all) X(free) X(url)        \
  X(url_cleanup) X(url_get) X(url_set) X(url_strerror)
// clang-format on

struct CurlLibrary {
#define ZENTRIVO_CURL_POINTER(name) decltype(&::curl_##name) name = nullptr;
  ZENTRIVO_CURL_FUNCTIONS(ZENTRIVO_CURL_POINTER)
#undef ZENTRIVO_CURL_POINTER
};

// The table, with curl_global_init done once. Thread-safe. Throws TransportError
// (Other) "could not initialise libcurl" when the library cannot be loaded or set up.
const CurlLibrary& curl();

}  // namespace zentrivo::http
