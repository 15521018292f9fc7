// Shared libraries loaded on first need rather than at start-up: a run that never
// touches the network should not pay for libcurl's chain of some thirty libraries.
// Used by the HTTP client.
#pragma once

#include <string>

namespace zentrivo::platform {

// A shared library, loaded by its file name (searched as the dynamic loader
// searches) and kept loaded for the rest of the process: its users hand out
// function pointers that outlive any one owner, and libraries such as libcurl
// register exit handlers.
class SharedLibrary {
 public:
  // Throws zentrivo::Error "cannot load {name}" over the loader's message.
  explicit SharedLibrary(const std::string& name);
  // The address of the exported function `symbol`; throws zentrivo::Error
  // "{library}: no symbol {symbol}".
  void* symbol(const char* symbol) const;

 private:
  std::string name_;
  void* handle_ = nullptr;
};

}  // namespace zentrivo::platform
