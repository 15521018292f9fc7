#include "platform/confine.hpp"

#include "core/text.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

#include <algorithm>

namespace zentrivo::platform {

namespace fs = std::filesystem;

bool is_git_name(std::string_view name) {
  return text::ascii_iequals(name, ".git");
}

bool lies_under(const fs::path& path, const fs::path& root) {
  auto r = root.begin(), p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

Confined confine(const fs::path& root, const fs::path& rel) {
  Confined out;
  // Real places: the filters and the checks below judge a path as the file system
  // holds it, never as a caller spelt it (another letter case on Windows).
  out.root = real_path(root, out.error);
  if (out.error) {
    out.root.clear();
    out.status = Confined::NoRoot;
    return out;
  }
  // The system's separators: behind a \\?\ root a "/" would be part of a name.
  fs::path target = real_path(root / fs::path(rel).make_preferred(), out.error);
  if (out.error) {
    out.status = Confined::Missing;
    return out;
  }
  if (!lies_under(target, out.root)) {
    out.status = Confined::Outside;
    return out;
  }
  // A link inside the checkout may point into .git.
  for (const auto& part : target.lexically_relative(out.root)) {
    if (is_git_name(path_to_utf8(part))) {
      out.status = Confined::IntoGit;
      return out;
    }
  }
  out.status = Confined::Inside;
  out.path = std::move(target);
  return out;
}

}  // namespace zentrivo::platform
