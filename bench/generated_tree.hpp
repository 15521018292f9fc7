// The directory layout of the benchmarks' generated repositories: file `i` of a tree
// goes into one of ~2,100 directories three levels deep, so walks meet a realistic
// mix of wide and deep directories.
#pragma once

#include <filesystem>
#include <string>

namespace zentrivo::bench {

inline std::filesystem::path generated_dir(const std::filesystem::path& root, int i) {
  return root / ("pkg" + std::to_string(i % 40)) /
         ("mod" + std::to_string(i % 700 / 40 * 7 + i % 7)) / ("sub" + std::to_string(i % 3));
}

}  // namespace zentrivo::bench
