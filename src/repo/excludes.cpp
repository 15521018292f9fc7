#include "repo/excludes.hpp"

#include <re2/re2.h>

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/text.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "repo/ignore.hpp"

namespace zentrivo::repo {

namespace fs = std::filesystem;

namespace {

// git has no limit; this only keeps a hostile file from taking all memory.
constexpr uint64_t kMaxConfigBytes = 16u << 20;
// git refuses deeper include chains (and so stops include cycles).
constexpr int kMaxIncludeDepth = 10;

std::optional<std::string> env(const char* name) {
  return platform::get_env(name);
}

std::optional<std::string> home() {
  auto h = env("HOME");
  if (!h || h->empty()) return std::nullopt;
  return h;
}

// git's interpolate_path for "~" and "~/...": the user's home from HOME. "~name"
// would need the password database; such a path counts as unusable, as an unset value.
std::optional<std::string> expand_home(std::string_view path) {
  if (!path.starts_with('~')) return std::string(path);
  if (path.size() > 1 && path[1] != '/') return std::nullopt;
  auto h = home();
  if (!h) return std::nullopt;
  return *h + std::string(path.substr(1));
}

bool read_text(const fs::path& file, std::string& out) {
  // Config files are often links into a dotfiles checkout, so links are followed.
  return platform::read_regular_file(file, out, kMaxConfigBytes, /*follow_links=*/true).status ==
         platform::FileRead::Ok;
}

// git's config booleans; an integer is true when not zero. None when neither.
std::optional<bool> parse_bool(const std::optional<std::string>& value) {
  if (!value) return true;  // "[extensions] worktreeConfig" alone means true
  const std::string v = text::ascii_lower(*value);
  if (v == "true" || v == "yes" || v == "on") return true;
  if (v.empty() || v == "false" || v == "no" || v == "off") return false;
  size_t i = v[0] == '-' || v[0] == '+' ? 1 : 0;
  if (i == v.size()) return std::nullopt;
  bool nonzero = false;
  for (; i < v.size(); ++i) {
    if (v[i] < '0' || v[i] > '9') return std::nullopt;
    nonzero |= v[i] != '0';
  }
  return nonzero;
}

struct ConfigEntry {
  std::string section;                    // lower case
  std::optional<std::string> subsection;  // as written ("[a.b]": lower case)
  std::string key;                        // lower case
  std::optional<std::string> value;       // none: the key stood alone
};

// git's config file syntax, parsed as git's own reader does; none on anything git
// would refuse, since git then refuses the whole file.
class ConfigParser {
 public:
  explicit ConfigParser(std::string_view raw) {
    if (raw.starts_with("\xEF\xBB\xBF")) raw.remove_prefix(3);
    text_.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
      text_ += raw[i];
    }
  }

  std::optional<std::vector<ConfigEntry>> parse() {
    std::vector<ConfigEntry> out;
    std::string section;  // "name" or "name.subsection"; empty before the first header
    std::optional<std::string> subsection;
    bool comment = false;
    for (;;) {
      const int c = next();
      if (c == '\n') {
        if (eof_) return out;
        comment = false;
        continue;
      }
      if (comment || is_space(c)) continue;
      if (c == '#' || c == ';') {
        comment = true;
      } else if (c == '[') {
        if (!section_header(section, subsection)) return std::nullopt;
      } else if (is_alpha(c) && !section.empty()) {
        ConfigEntry e{section, subsection, std::string(1, lower(c)), std::nullopt};
        if (!key_and_value(e)) return std::nullopt;
        out.push_back(std::move(e));
      } else {
        return std::nullopt;
      }
    }
  }

 private:
  static bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  static bool is_alpha(int c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
  static bool is_key_char(int c) { return is_alpha(c) || (c >= '0' && c <= '9') || c == '-'; }
  static char lower(int c) { return text::ascii_lower(static_cast<char>(c)); }

  // The end of the text reads as a line feed that sets `eof_`.
  int next() {
    if (pos_ >= text_.size()) {
      eof_ = true;
      return '\n';
    }
    return static_cast<unsigned char>(text_[pos_++]);
  }

  // After "[": "[name]", "[name.sub]" (all lower case) or "[name "sub"]".
  bool section_header(std::string& section, std::optional<std::string>& subsection) {
    std::string name;
    subsection.reset();
    for (;;) {
      int c = next();
      if (eof_) return false;
      if (c == ']') break;
      if (is_space(c)) {
        do {
          c = next();
          if (c == '\n') return false;
        } while (is_space(c));
        if (c != '"') return false;
        std::string sub;
        for (;;) {
          c = next();
          if (c == '\n') return false;
          if (c == '"') break;
          if (c == '\\') {
            c = next();
            if (c == '\n') return false;
          }
          sub += static_cast<char>(c);
        }
        if (next() != ']') return false;
        subsection = std::move(sub);
        break;
      }
      if (!is_key_char(c) && c != '.') return false;
      name += lower(c);
    }
    if (name.empty()) return false;
    if (!subsection) {
      const size_t dot = name.find('.');
      if (dot != std::string::npos) {
        subsection = name.substr(dot + 1);
        name.resize(dot);
      }
    }
    section = std::move(name);
    return true;
  }

  bool key_and_value(ConfigEntry& e) {
    int c;
    for (;;) {
      c = next();
      if (eof_ || !is_key_char(c)) break;
      e.key += lower(c);
    }
    while (c == ' ' || c == '\t') c = next();
    if (c == '\n') {
      if (!eof_) --pos_;  // the line feed ends this line for the caller too
      return true;
    }
    if (c != '=') return false;
    return value(e.value.emplace());
  }

  // After "=": outside quotes, runs of white space become spaces and are dropped at
  // both ends, and "#" or ";" starts a comment; "\" escapes t, b, n, "\" and the quote,
  // or joins the next line.
  bool value(std::string& out) {
    bool quote = false, comment = false;
    size_t spaces = 0;
    for (;;) {
      int c = next();
      if (c == '\n') {
        if (quote) return false;
        if (!eof_) --pos_;
        return true;
      }
      if (comment) continue;
      if (is_space(c) && !quote) {
        if (!out.empty()) ++spaces;
        continue;
      }
      if (!quote && (c == ';' || c == '#')) {
        comment = true;
        continue;
      }
      out.append(spaces, ' ');
      spaces = 0;
      if (c == '\\') {
        c = next();
        switch (c) {
          case '\n':
            if (eof_) return !quote;
            continue;
          case 't':
            c = '\t';
            break;
          case 'b':
            c = '\b';
            break;
          case 'n':
            c = '\n';
            break;
          case '\\':
          case '"':
            break;
          default:
            return false;
        }
        out += static_cast<char>(c);
        continue;
      }
      if (c == '"') {
        quote = !quote;
        continue;
      }
      out += static_cast<char>(c);
    }
  }

  std::string text_;
  size_t pos_ = 0;
  bool eof_ = false;
};

// A git directory as git names it to include conditions.
struct GitDir {
  fs::path path;  // absolute, as found
  fs::path real;  // links resolved
};

// git's wildmatch with WM_PATHNAME (and WM_CASEFOLD) of a whole text.
bool wildmatch(std::string_view pattern, std::string_view text, bool icase) {
  const auto re = wildmatch_to_regex(pattern);
  if (!re) return false;
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_dot_nl(true);
  o.set_case_sensitive(!icase);
  o.set_log_errors(false);
  const RE2 compiled(*re, o);
  return compiled.ok() && RE2::FullMatch(text, compiled);
}

bool prefix_equal(std::string_view a, std::string_view b, bool icase) {
  return icase ? text::ascii_iequals(a, b) : a == b;
}

// Reads core.excludesFile over a chain of config files, following their includes.
class ExcludesConfig {
 public:
  explicit ExcludesConfig(std::optional<GitDir> git_dir) : git_dir_(std::move(git_dir)) {}

  // `local` takes extensions.worktreeConfig from the file itself, as git reads it.
  void read(const fs::path& file, bool local = false, int depth = 0) {
    std::string data;
    if (!read_text(file, data)) return;
    auto entries = ConfigParser(data).parse();
    if (!entries) return;
    for (const ConfigEntry& e : *entries) {
      if (local && e.section == "extensions" && !e.subsection && e.key == "worktreeconfig")
        worktree_config = parse_bool(e.value).value_or(false);
      if (e.section == "core" && !e.subsection && e.key == "excludesfile" && e.value)
        excludes_file = *e.value;
      if (e.key != "path" || !e.value || depth >= kMaxIncludeDepth) continue;
      const bool include = e.section == "include" && !e.subsection;
      const bool include_if =
          e.section == "includeif" && e.subsection && condition_holds(*e.subsection, file);
      if (!include && !include_if) continue;
      auto target = expand_home(*e.value);
      if (!target) continue;
      fs::path p = platform::path_from_utf8(*target);
      // A relative include is relative to the directory of the file naming it.
      if (p.is_relative()) p = file.parent_path() / p;
      read(p, false, depth + 1);
    }
  }

  std::optional<std::string> excludes_file;
  bool worktree_config = false;

 private:
  bool condition_holds(std::string_view cond, const fs::path& file) const {
    if (cond.starts_with("gitdir:")) return gitdir_matches(cond.substr(7), file, false);
    if (cond.starts_with("gitdir/i:")) return gitdir_matches(cond.substr(9), file, true);
    if (cond.starts_with("onbranch:")) return branch_matches(cond.substr(9));
    return false;  // unknown conditions (and hasconfig:) never hold here
  }

  bool gitdir_matches(std::string_view cond, const fs::path& file, bool icase) const {
    if (!git_dir_) return false;
    std::string pattern = expand_home(cond).value_or(std::string(cond));
    size_t prefix = 0;  // matched literally: no wildcard in the file's own directory
    if (pattern.starts_with("./")) {
      std::error_code ec;
      fs::path real = fs::weakly_canonical(file, ec);
      if (ec) real = file;
      const std::string dir = platform::generic_path_to_utf8(real.parent_path());
      pattern.replace(0, 1, dir);
      prefix = dir.size() + 1;
    } else if (!platform::path_from_utf8(pattern).is_absolute()) {
      pattern.insert(0, "**/");
    }
    if (pattern.ends_with('/')) pattern += "**";
    // The real path first, then the path as found (a home reached through a link).
    for (const fs::path* dir : {&git_dir_->real, &git_dir_->path}) {
      const std::string text = platform::generic_path_to_utf8(*dir);
      if (text.size() < prefix) continue;
      if (!prefix_equal(std::string_view(pattern).substr(0, prefix),
                        std::string_view(text).substr(0, prefix), icase))
        continue;
      if (wildmatch(std::string_view(pattern).substr(prefix), std::string_view(text).substr(prefix),
                    icase))
        return true;
    }
    return false;
  }

  bool branch_matches(std::string_view cond) const {
    if (!git_dir_) return false;
    std::string head;
    if (!read_text(git_dir_->path / u8"HEAD", head)) return false;
    std::string_view ref = text::trim_end(head);
    if (!ref.starts_with("ref: refs/heads/")) return false;  // detached
    ref.remove_prefix(16);
    std::string pattern(cond);
    if (pattern.ends_with('/')) pattern += "**";
    return wildmatch(pattern, ref, false);
  }

  std::optional<GitDir> git_dir_;
};

// The git directory a ".git" entry names: itself, or the target of a "gitdir:" file.
std::optional<GitDir> resolve_git_dir(const fs::path& workdir) {
  const fs::path dot_git = workdir / u8".git";
  std::error_code ec;
  fs::path dir;
  if (fs::is_directory(dot_git, ec)) {
    dir = dot_git;
  } else {
    std::string data;
    if (!read_text(dot_git, data)) return std::nullopt;
    std::string_view line = text::trim_end(data);
    if (!line.starts_with("gitdir: ")) return std::nullopt;
    dir = platform::path_from_utf8(line.substr(8));
    if (dir.is_relative()) dir = workdir / dir;
    if (!fs::is_directory(dir, ec)) return std::nullopt;
  }
  GitDir g{dir.lexically_normal(), {}};
  g.real = fs::canonical(dir, ec);
  if (ec) g.real = g.path;
  return g;
}

// A linked worktree shares info/ and config with the main git directory it names.
fs::path common_dir(const fs::path& git_dir) {
  std::string data;
  if (!read_text(git_dir / u8"commondir", data)) return git_dir;
  fs::path common = platform::path_from_utf8(text::trim_end(data));
  if (common.is_relative()) common = git_dir / common;
  return common.lexically_normal();
}

std::optional<fs::path> default_global_excludes() {
  if (auto xdg = env("XDG_CONFIG_HOME"); xdg && !xdg->empty())
    return platform::path_from_utf8(*xdg) / u8"git" / u8"ignore";
  if (auto h = home()) return platform::path_from_utf8(*h) / u8".config" / u8"git" / u8"ignore";
  return std::nullopt;
}

}  // namespace

GitExcludeFiles locate_git_excludes(const fs::path& workdir) {
  GitExcludeFiles out;
  const std::optional<GitDir> git_dir = resolve_git_dir(workdir);
  ExcludesConfig config(git_dir);
  // git's order, a later file overriding: system, global (XDG, then ~/.gitconfig,
  // or GIT_CONFIG_GLOBAL alone), the repository's, its worktree's.
  if (!parse_bool(env("GIT_CONFIG_NOSYSTEM").value_or("false")).value_or(false))
    config.read(platform::path_from_utf8(env("GIT_CONFIG_SYSTEM").value_or("/etc/gitconfig")));
  if (auto global = env("GIT_CONFIG_GLOBAL")) {
    config.read(platform::path_from_utf8(*global));
  } else {
    if (auto xdg = env("XDG_CONFIG_HOME"); xdg && !xdg->empty()) {
      config.read(platform::path_from_utf8(*xdg) / u8"git" / u8"config");
    } else if (auto h = home()) {
      config.read(platform::path_from_utf8(*h) / u8".config" / u8"git" / u8"config");
    }
    if (auto h = home()) config.read(platform::path_from_utf8(*h) / u8".gitconfig");
  }
  if (git_dir) {
    const fs::path common = common_dir(git_dir->path);
    out.info_exclude = common / u8"info" / u8"exclude";
    config.read(common / u8"config", /*local=*/true);
    if (config.worktree_config) config.read(git_dir->path / u8"config.worktree");
  }
  if (config.excludes_file) {
    if (auto expanded = expand_home(*config.excludes_file)) {
      // git reads it from the top of the work tree.
      fs::path p = platform::path_from_utf8(*expanded);
      out.global = p.is_relative() ? workdir / p : p;
    }
  }
  if (!out.global) out.global = default_global_excludes();
  return out;
}

}  // namespace zentrivo::repo
