#include "platform/temp_dir.hpp"

#include <fmt/format.h>

#include "core/error.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/random.hpp"

namespace zentrivo::platform {

TempDir::TempDir(std::string_view prefix) {
  auto base = std::filesystem::temp_directory_path();
  const std::string failed = "creating a temporary directory under " + path_to_utf8(base);
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto p = base / path_from_utf8(fmt::format("{}-{:016x}", prefix, random_u64()));
    if (with_context(failed, [&] { return create_private_directory(p); })) {
      cover_ = interrupt::cover_directory(p);
      path_ = p;
      return;
    }
  }
  throw Error(failed);
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace zentrivo::platform
