/*
 * Loads a shared library through the system's loader and looks up addresses in it; a failed load
 * throws from the constructor, so none is built around a null handle.
 */
#include "platform/library.hpp"

#include <fmt/format.h>

#include "core/error.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace zentrivo::platform {

#ifdef _WIN32

SharedLibrary::SharedLibrary(const std::string& name) : name_(name) {
  handle_ = reinterpret_cast<void*>(LoadLibraryA(name.c_str()));
  if (!handle_)
    throw Error(fmt::format("cannot load {}", name), {fmt::format("error {}", GetLastError())});
}

void* SharedLibrary::symbol(const char* symbol) const {
  void* p = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), symbol));
  if (!p) throw Error(fmt::format("{}: no symbol {}", name_, symbol));
  return p;
}

#else

SharedLibrary::SharedLibrary(const std::string& name) : name_(name) {
  // RTLD_NOW makes an unresolved function fail here, not at its first call; RTLD_LOCAL hides the
  // symbols from libraries loaded later.
  handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    // Kept in a variable because dlerror clears the message once read.
    const char* why = dlerror();
    throw Error(fmt::format("cannot load {}", name), {why ? why : "unknown reason"});
  }
}

void* SharedLibrary::symbol(const char* symbol) const {
  dlerror();
  void* p = dlsym(handle_, symbol);
  // A symbol whose address is null also counts as missing.
  if (!p) throw Error(fmt::format("{}: no symbol {}", name_, symbol));
  return p;
}

#endif

}  // namespace zentrivo::platform
