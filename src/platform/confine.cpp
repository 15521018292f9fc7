#include "platform/confine.hpp"

#include "core/text.hpp"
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
  out.root = fs::canonical(root, out.error);
  if (out.error) {
    out.root.clear();
    out.status = Confined::NoRoot;
    return out;
  }
  fs::path target = fs::canonical(root / rel, out.error);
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
