#include "deps/lockfiles.hpp"

#include <array>
#include <optional>

#include "core/text.hpp"
#include "diff/diff.hpp"

namespace zentrivo::deps {

namespace {

using std::string_view;
using text::starts_with;
using text::trim;

enum class Reader { GoSum, PackageBlock, Pin, Yarn, Pnpm, PackageLock, GemSpec, Composer };

struct FileKind {
  string_view file;  // lowercased last path component
  string_view ecosystem;
  Reader reader;
};

constexpr std::array<FileKind, 11> kFiles{{
    {"go.sum", "Go", Reader::GoSum},
    {"uv.lock", "PyPI", Reader::PackageBlock},
    {"pdm.lock", "PyPI", Reader::PackageBlock},
    {"poetry.lock", "PyPI", Reader::PackageBlock},
    {"cargo.lock", "crates.io", Reader::PackageBlock},
    {"requirements.txt", "PyPI", Reader::Pin},
    {"yarn.lock", "npm", Reader::Yarn},
    {"pnpm-lock.yaml", "npm", Reader::Pnpm},
    {"package-lock.json", "npm", Reader::PackageLock},
    {"gemfile.lock", "RubyGems", Reader::GemSpec},
    {"composer.lock", "Packagist", Reader::Composer},
}};

const FileKind* file_kind(string_view path) {
  size_t slash = path.rfind('/');
  string_view last = slash == string_view::npos ? path : path.substr(slash + 1);
  const std::string lower = text::ascii_lower(last);
  for (const auto& k : kFiles)
    if (k.file == lower) return &k;
  return nullptr;
}

// Every `q` at either end removed.
string_view strip_char(string_view s, char q) {
  while (!s.empty() && s.front() == q) s.remove_prefix(1);
  while (!s.empty() && s.back() == q) s.remove_suffix(1);
  return s;
}
string_view unquote(string_view s) {
  return strip_char(s, '"');
}
string_view strip_trailing(string_view s, char c) {
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}
// A JSON member's value as these files write it: `"x",` becomes x.
string_view json_value(string_view rest) {
  return unquote(trim(strip_trailing(rest, ',')));
}

// Appends a pair as a package of the file's ecosystem; empty parts and versions
// that are not one exact version are dropped.
struct Sink {
  string_view ecosystem;
  std::vector<ChangedPackage>& out;
  void operator()(string_view name, string_view version) const {
    if (name.empty() || version.empty() || !is_pinned_version(version)) return;
    out.push_back({std::string(ecosystem), std::string(name), std::string(version)});
  }
};

// One body line as the walking readers see it.
struct WalkLine {
  string_view content;  // trimmed
  bool added = false;
  bool indented = false;  // the untrimmed content starts with a space or a tab
};

// Walks the body lines: hunk headers clear the current package name (a name in an
// earlier hunk says nothing about the lines of this one), removed lines are skipped
// whole, and every other line goes to `read` with the name it may set or use.
template <class Read>
void walk(const std::vector<string_view>& body, Read&& read) {
  std::optional<string_view> name;
  for (string_view line : body) {
    if (line.size() >= 2 && starts_with(line, "@@")) {
      name.reset();
      continue;
    }
    WalkLine w;
    string_view raw = line;
    if (!line.empty() && line[0] == '-') continue;
    if (!line.empty() && (line[0] == ' ' || line[0] == '+')) {
      w.added = line[0] == '+';
      raw = line.substr(1);
    }
    w.indented = !raw.empty() && (raw[0] == ' ' || raw[0] == '\t');
    w.content = trim(raw);
    read(w, name);
  }
}

// Cargo.lock, uv.lock, pdm.lock, poetry.lock: `name = "x"` then `version = "1.2.3"`
// inside `[[package]]` blocks. A bump changes only the version line, so the name is
// taken from context lines too.
void read_package_blocks(const std::vector<string_view>& body, const Sink& sink) {
  walk(body, [&](const WalkLine& w, std::optional<string_view>& name) {
    string_view c = w.content;
    if (starts_with(c, "[[package]]")) {
      name.reset();
    } else if (starts_with(c, "name = ")) {
      name = unquote(trim(c.substr(7)));
    } else if (w.added && name && starts_with(c, "version = ")) {
      sink(*name, unquote(trim(c.substr(10))));
      name.reset();
    }
  });
}

// yarn.lock, classic (`version "1.2.3"`) and berry (`version: 1.2.3`): an unindented
// entry header `"@scope/pkg@^1.0.0", "@scope/pkg@^1.1.0":` names the package.
void read_yarn(const std::vector<string_view>& body, const Sink& sink) {
  walk(body, [&](const WalkLine& w, std::optional<string_view>& name) {
    string_view c = w.content;
    if (w.indented) {
      if (!starts_with(c, "version ") && !starts_with(c, "version:")) return;
      if (!name) return;
      if (w.added) sink(*name, unquote(trim(c.substr(8))));
      name.reset();
      return;
    }
    if (!text::ends_with(c, ":") || c.find('@') == string_view::npos) return;
    string_view header = strip_trailing(c, ':');
    header = unquote(trim(header.substr(0, header.find(','))));
    // The first "@" of a scoped name is part of the name.
    size_t at = header.find('@', 1);
    if (at != string_view::npos) name = header.substr(0, at);
  });
}

// package-lock.json (lockfile versions 2 and 3): `"node_modules/a/node_modules/b": {`
// names b, and the entry's `"version": "1.2.3",` line gives its version.
void read_package_lock(const std::vector<string_view>& body, const Sink& sink) {
  constexpr string_view kPrefix = "\"node_modules/";
  constexpr string_view kNested = "node_modules/";
  walk(body, [&](const WalkLine& w, std::optional<string_view>& name) {
    string_view c = w.content;
    if (starts_with(c, kPrefix)) {
      string_view rest = c.substr(kPrefix.size());
      size_t end = rest.find("\":");
      if (end == string_view::npos) return;
      string_view key = rest.substr(0, end);
      size_t nested = key.rfind(kNested);
      name = nested == string_view::npos ? key : key.substr(nested + kNested.size());
    } else if (w.added && name && starts_with(c, "\"version\":")) {
      sink(*name, json_value(c.substr(10)));
      name.reset();
    }
  });
}

// composer.lock: a package's `"name": "vendor/pkg",` then `"version": "v1.2.3",`.
// Authors' names have no "/" and leave the package name alone.
void read_composer(const std::vector<string_view>& body, const Sink& sink) {
  walk(body, [&](const WalkLine& w, std::optional<string_view>& name) {
    string_view c = w.content;
    if (starts_with(c, "\"name\":")) {
      string_view value = json_value(c.substr(7));
      if (value.find('/') != string_view::npos) name = value;
    } else if (w.added && name && starts_with(c, "\"version\":")) {
      string_view version = json_value(c.substr(10));
      if (starts_with(version, "v")) version.remove_prefix(1);
      sink(*name, version);
      name.reset();
    }
  });
}

// Splits at Unicode white space; empty pieces dropped.
std::vector<string_view> split_whitespace(string_view s) {
  std::vector<string_view> out;
  size_t pos = 0;
  size_t start = string_view::npos;
  while (pos < s.size()) {
    size_t at = pos;
    bool ws = text::is_whitespace(text::decode_at(s, pos));
    if (ws && start != string_view::npos) {
      out.push_back(s.substr(start, at - start));
      start = string_view::npos;
    } else if (!ws && start == string_view::npos) {
      start = at;
    }
  }
  if (start != string_view::npos) out.push_back(s.substr(start));
  return out;
}

// go.sum: `module v1.2.3 h1:...` and `module v1.2.3/go.mod h1:...`.
void read_go_sum(const std::vector<string_view>& added, const Sink& sink) {
  for (string_view line : added) {
    auto pieces = split_whitespace(line);
    if (pieces.size() < 2) continue;
    string_view version = pieces[1];
    while (text::ends_with(version, "/go.mod")) version.remove_suffix(7);
    if (starts_with(version, "v")) version.remove_prefix(1);
    sink(pieces[0], version);
  }
}

// requirements.txt: `name[extra]==1.2.3 ; marker  # comment`.
void read_pins(const std::vector<string_view>& added, const Sink& sink) {
  for (string_view raw : added) {
    string_view line = trim(raw);
    if (starts_with(line, "#")) continue;
    size_t eq = line.find("==");
    if (eq == string_view::npos) continue;
    string_view name = line.substr(0, eq);
    name = trim(name.substr(0, name.find('[')));
    string_view rest = line.substr(eq + 2);
    string_view version = trim(rest.substr(0, rest.find_first_of(" #,;")));
    sink(name, version);
  }
}

// Gemfile.lock specs: `    rack (2.2.8)`; dependency lines hold constraints
// (`rack (>= 2.0)`) that fail the version test.
void read_gem_specs(const std::vector<string_view>& added, const Sink& sink) {
  for (string_view raw : added) {
    if (raw.empty() || raw[0] != ' ') continue;
    string_view line = trim(raw);
    size_t open = line.find(" (");
    if (open == string_view::npos) continue;
    size_t close = line.find(')', open + 2);
    if (close == string_view::npos) continue;
    string_view name = trim(line.substr(0, open));
    if (name.find(' ') != string_view::npos) continue;
    sink(name, trim(line.substr(open + 2, close - open - 2)));
  }
}

// pnpm-lock.yaml package keys: `/@scope/pkg@1.2.3(peer@2.0.0):` (lockfile v6) and
// `'@scope/pkg@1.2.3':` (v9, which quotes keys that start with "@").
void read_pnpm_keys(const std::vector<string_view>& added, const Sink& sink) {
  for (string_view raw : added) {
    string_view key = trim(raw);
    if (!text::ends_with(key, ":")) continue;
    key = strip_trailing(key, ':');
    while (starts_with(key, "/")) key.remove_prefix(1);
    key = strip_char(unquote(trim(key)), '\'');
    while (starts_with(key, "/")) key.remove_prefix(1);
    key = key.substr(0, key.find('('));
    size_t at = key.rfind('@');
    if (at == string_view::npos || at == 0) continue;
    sink(key.substr(0, at), key.substr(at + 1));
  }
}

}  // namespace

bool is_pinned_version(std::string_view version) {
  string_view v = trim(version);
  if (v.empty() || v[0] < '0' || v[0] > '9') return false;
  size_t pos = 0;
  while (pos < v.size()) {
    char c = v[pos];
    if (c == '*' || c == '<' || c == '=' || c == '>' || c == '^' || c == '~' || c == '|')
      return false;
    if (text::is_whitespace(text::decode_at(v, pos))) return false;
  }
  return true;
}

std::vector<std::string_view> added_lines(std::string_view section) {
  std::vector<string_view> out;
  diff::for_each_line(section, [&](string_view line) {
    if (starts_with(line, "+") && !starts_with(line, "+++")) out.push_back(line.substr(1));
  });
  return out;
}

std::vector<std::string_view> body_lines(std::string_view section) {
  std::vector<string_view> out;
  diff::for_each_line(section, [&](string_view line) {
    if (line.size() >= 3 && (starts_with(line, "+++") || starts_with(line, "---"))) return;
    out.push_back(line);
  });
  return out;
}

bool reads_file(std::string_view path) {
  return file_kind(path) != nullptr;
}

std::vector<ChangedPackage> changed_packages(std::string_view diff) {
  std::vector<ChangedPackage> out;
  for (const auto& span : diff::split_spans(diff)) {
    if (span.path.empty()) continue;
    const FileKind* kind = file_kind(span.path);
    if (!kind) continue;
    // The raw range reads the same as the section's text: lines split at "\n" with
    // a "\r" before it dropped.
    string_view section = diff.substr(span.begin, span.end - span.begin);
    std::vector<string_view> added = added_lines(section);
    if (added.empty()) continue;
    Sink sink{kind->ecosystem, out};
    switch (kind->reader) {
      case Reader::GoSum:
        read_go_sum(added, sink);
        break;
      case Reader::Pin:
        read_pins(added, sink);
        break;
      case Reader::GemSpec:
        read_gem_specs(added, sink);
        break;
      case Reader::Pnpm:
        read_pnpm_keys(added, sink);
        break;
      case Reader::PackageBlock:
        read_package_blocks(body_lines(section), sink);
        break;
      case Reader::Yarn:
        read_yarn(body_lines(section), sink);
        break;
      case Reader::PackageLock:
        read_package_lock(body_lines(section), sink);
        break;
      case Reader::Composer:
        read_composer(body_lines(section), sink);
        break;
    }
  }
  return out;
}

}  // namespace zentrivo::deps
