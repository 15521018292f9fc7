/*
 * Builds checked reads on plainer ones: read_utf8 validates what read_bytes loaded, while
 * read_named_text takes read_stream's result through the size rule and then the UTF-8 check. The
 * overload filling `out` reports failure as a status, which the one returning a string turns into
 * an exception. No state is kept between calls.
 */
#include "platform/files.hpp"

#include <fstream>
#include <iterator>

#include "core/error.hpp"
#include "core/text.hpp"
#include "platform/os_error.hpp"

namespace zentrivo::platform {

std::string read_bytes(const std::filesystem::path& path) {
  std::error_code ec;
  // An error in `ec` counts as no directory, so the open below reports the reason.
  if (std::filesystem::is_directory(path, ec)) throw Error("Is a directory");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error(last_os_error());
  std::string data((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) throw Error(last_os_error());
  return data;
}

std::vector<DirEntry> list_directory(const std::filesystem::path& dir) {
  std::optional<ListingFailure> failure;
  return list_directory(dir, failure);
}

std::filesystem::path parent_to_create(const std::filesystem::path& path) {
#ifdef _WIN32
  // The API's own namespaces, \\.\ for devices and \\?\ for a place taken exactly as
  // written: std::filesystem parses neither, and nothing in them is made on the way.
  const std::wstring& w = path.native();
  const auto sep = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  // The size test comes first, keeping w[3] in range.
  if (w.size() >= 4 && sep(w[0]) && sep(w[1]) && (w[2] == L'.' || w[2] == L'?') && sep(w[3]))
    return {};
#endif
  std::filesystem::path parent = path.parent_path();
  // "o.json" and "/o.json" both give an empty result, "out/o.json" gives "out".
  if (!parent.has_relative_path()) return {};
  return parent;
}

std::string read_utf8(const std::filesystem::path& path) {
  std::string data = read_bytes(path);
  if (!text::is_valid_utf8(data)) throw Error("stream did not contain valid UTF-8");
  return data;
}

FileRead read_named_text(const std::filesystem::path& path, std::string& out, uint64_t max_bytes,
                         OverLimit over) {
  auto res = read_stream(path, out, max_bytes);
  if (res.status == FileRead::TooLarge && over == OverLimit::Clip) {
    // Must precede the UTF-8 check, which would reject a cut character: with a limit of 4, "abcé"
    // (5 bytes) arrives as 4 and is trimmed to "abc".
    out.resize(text::whole_characters(out).size());
    res = {FileRead::Ok, {}};
  } else if (res.status == FileRead::TooLarge) {
    out.clear();
    res.error = "larger than the " + text::byte_size(max_bytes) + " limit";
  }
  if (res.status == FileRead::Ok && !text::is_valid_utf8(out)) {
    out.clear();
    res = {FileRead::Failed, "stream did not contain valid UTF-8"};
  }
  return res;
}

std::string read_named_text(const std::filesystem::path& path, uint64_t max_bytes, OverLimit over) {
  std::string out;
  auto res = read_named_text(path, out, max_bytes, over);
  if (res.status != FileRead::Ok) throw Error(res.error);
  return out;
}

}  // namespace zentrivo::platform
