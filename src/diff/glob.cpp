#include "diff/glob.hpp"

#include <re2/re2.h>
#include <spdlog/spdlog.h>

#include "core/text.hpp"

namespace zentrivo::diff {
namespace {

void append_literal(std::string& re, char32_t cp) {
  // '/' needs no escape, and staying one byte lets "/**" take it back.
  if (cp == '/') {
    re.push_back('/');
    return;
  }
  std::string s;
  text::append_utf8(s, cp);
  re += RE2::QuoteMeta(s);
}

// One character of a class in RE2's class syntax.
void append_class_char(std::string& re, char32_t cp) {
  if (cp == '\\' || cp == ']' || cp == '[' || cp == '^' || cp == '-') re.push_back('\\');
  text::append_utf8(re, cp);
}

}  // namespace

GlobRegex glob_to_regex(std::string_view pat) {
  std::string re;
  // The longest run of plain characters outside any group: every match holds it.
  // A '/' ends a run, since "**/" and "/**" may stand for no separator at all.
  std::string literal, run;
  auto end_run = [&] {
    if (run.size() > literal.size()) literal = run;
    run.clear();
  };
  int depth = 0;  // open "{" groups
  // Whether the next token starts a path component at the very start of the pattern
  // or of an alternative, where "**/" means "any leading directories".
  auto at_component_start = [&](size_t i) {
    return i == 0 || pat[i - 1] == '/' || (depth > 0 && (pat[i - 1] == '{' || pat[i - 1] == ','));
  };
  size_t i = 0;
  while (i < pat.size()) {
    char c = pat[i];
    const bool plain = c != '*' && c != '?' && c != '[' && c != '{' && c != '/' &&
                       !(depth > 0 && (c == '}' || c == ','));
    if (!plain || depth > 0) end_run();
    if (c == '*') {
      if (i + 1 < pat.size() && pat[i + 1] == '*') {
        size_t after = i + 2;
        bool ends_component = after == pat.size() || pat[after] == '/' ||
                              (depth > 0 && (pat[after] == ',' || pat[after] == '}'));
        if (at_component_start(i) && ends_component) {
          bool slash_before = i > 0 && pat[i - 1] == '/';
          bool slash_after = after < pat.size() && pat[after] == '/';
          if (slash_before) re.pop_back();  // the '/' just written (a literal '/')
          if (slash_before && slash_after) {
            re += "(?:/|/.*/)";  // "/**/": one or more separators in between
            i = after + 1;
          } else if (slash_before) {
            re += "/.*";  // trailing "/**": anything below
            i = after;
          } else if (slash_after) {
            re += "(?:/?|.*/)";  // leading "**/": any leading directories, or none
            i = after + 1;
          } else {
            re += ".*";
            i = after;
          }
          continue;
        }
        re += ".*";  // "**" inside a component is just a star
        i = after;
        continue;
      }
      re += ".*";
      ++i;
      continue;
    }
    if (c == '?') {
      re += ".";
      ++i;
      continue;
    }
    if (c == '[') {
      size_t j = i + 1;
      bool negated = j < pat.size() && (pat[j] == '!' || pat[j] == '^');
      if (negated) ++j;
      std::string cls = negated ? "[^" : "[";
      bool first = true;
      bool closed = false;
      while (j < pat.size()) {
        if (pat[j] == ']' && !first) {
          closed = true;
          ++j;
          break;
        }
        char32_t lo = text::decode_at(pat, j);
        first = false;
        if (j + 1 < pat.size() && pat[j] == '-' && pat[j + 1] != ']') {
          ++j;
          char32_t hi = text::decode_at(pat, j);
          if (hi < lo) return {{}, "invalid range in character class", {}};
          append_class_char(cls, lo);
          cls.push_back('-');
          append_class_char(cls, hi);
        } else {
          append_class_char(cls, lo);
        }
      }
      if (!closed) return {{}, "unclosed character class", {}};
      re += cls + "]";
      i = j;
      continue;
    }
    if (c == '{') {
      re += "(?:";
      ++depth;
      ++i;
      continue;
    }
    if (c == '}' && depth > 0) {
      re += ")";
      --depth;
      ++i;
      continue;
    }
    if (c == ',' && depth > 0) {
      re += "|";
      ++i;
      continue;
    }
    const char32_t cp = text::decode_at(pat, i);
    append_literal(re, cp);
    if (depth == 0 && cp != '/') text::append_utf8(run, cp);
  }
  if (depth > 0) return {{}, "unclosed alternate group", {}};
  end_run();
  return {std::move(re), {}, std::move(literal)};
}

std::optional<GlobSet> build_glob_set(const std::vector<std::string>& patterns) {
  GlobSet set;
  RE2::Options opts;
  opts.set_log_errors(false);
  opts.set_dot_nl(true);
  bool ok = true;
  for (const auto& pattern : patterns) {
    GlobRegex g = glob_to_regex(pattern);
    if (g.error.empty()) {
      auto re = std::make_shared<const RE2>(g.regex, opts);
      if (re->ok()) {
        set.res_.push_back({std::move(re), std::move(g.literal)});
        continue;
      }
      g.error = re->error();
    }
    // The list still fails as a whole; the warning is what makes a typo visible.
    spdlog::warn("invalid glob pattern {} ({}); ignoring its whole list",
                 text::quoted_for_log(pattern), g.error);
    ok = false;
  }
  if (!ok) return std::nullopt;
  return set;
}

bool GlobSet::matches(std::string_view path) const {
  if (res_.empty()) return false;
  // Non-UTF-8 names (unquoted from git) still match patterns on their readable parts.
  std::string lossy;
  if (!text::is_valid_utf8(path)) {
    lossy = text::lossy_utf8(path);
    path = lossy;
  }
  for (const auto& p : res_) {
    // Most paths lack the pattern's plain text ("dist", ".lock"): found without the
    // automaton, thousands of times faster on a diff of thousands of files.
    if (!p.literal.empty() && path.find(p.literal) == std::string_view::npos) continue;
    if (RE2::FullMatch(path, *p.re)) return true;
  }
  return false;
}

}  // namespace zentrivo::diff
