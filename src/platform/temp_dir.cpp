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

void TempDir::remove() {
  if (path_.empty()) return;
  const std::filesystem::path path = std::exchange(path_, {});
  // Uncovered once the removal is over, so that a stop meanwhile still removes it.
  const interrupt::Cover cover = std::move(cover_);
  remove_tree(path);
}

TempDir::~TempDir() {
  try {
    remove();
  } catch (...) {
    // Said by the owners that must say it; a scratch directory of the tests may stay.
  }
}

}  // namespace zentrivo::platform
