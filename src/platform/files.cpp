#include "platform/files.hpp"

#include <fstream>
#include <iterator>

#include "core/error.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"

namespace zentrivo::files {

std::string read_bytes(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) throw Error("Is a directory");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error(platform::last_os_error());
  std::string data((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) throw Error(platform::last_os_error());
  return data;
}

std::string read_utf8(const std::filesystem::path& path) {
  std::string data = read_bytes(path);
  if (!text::is_valid_utf8(data)) throw Error("stream did not contain valid UTF-8");
  return data;
}

}  // namespace zentrivo::files
