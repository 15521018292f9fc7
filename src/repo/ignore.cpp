/*
 * Turns the text of one ignore file into RE2 expressions and decides, for a path, whether the last
 * rule that applies ignores it or brings it back. Parsing strips the markers from a line into a
 * rule, translates the rest to a regex and appends both to parallel lists, so one index names the
 * rule, its regex and its number in the combined set. Matching asks that set first and falls back
 * to one regex per rule, built once, when the set is absent or fails.
 */
#include "repo/ignore.hpp"

#include <re2/re2.h>
#include <re2/set.h>

#include <bitset>

namespace zentrivo::repo {

namespace {

// Non-alphanumeric bytes become exactly two hex digits: "." gives "\x2e", which cannot act as an
// operator or absorb a digit that follows.
void append_literal(std::string& out, unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
    out += static_cast<char>(c);
  } else {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
}

using ByteSet = std::bitset<256>;

// git's wildmatch classes are ASCII-only; its "space" has no \v or \f.
bool add_named_class(std::string_view name, ByteSet& set) {
  auto add_if = [&](auto pred) {
    for (unsigned c = 0; c < 128; ++c)
      if (pred(c)) set.set(c);
  };
  auto lower = [](unsigned c) { return c >= 'a' && c <= 'z'; };
  auto upper = [](unsigned c) { return c >= 'A' && c <= 'Z'; };
  auto digit = [](unsigned c) { return c >= '0' && c <= '9'; };
  auto graph = [](unsigned c) { return c > 32 && c < 127; };
  auto alnum = [&](unsigned c) { return lower(c) || upper(c) || digit(c); };
  if (name == "alnum")
    add_if(alnum);
  else if (name == "alpha")
    add_if([&](unsigned c) { return lower(c) || upper(c); });
  else if (name == "blank")
    add_if([](unsigned c) { return c == ' ' || c == '\t'; });
  else if (name == "cntrl")
    add_if([](unsigned c) { return c < 32 || c == 127; });
  else if (name == "digit")
    add_if(digit);
  else if (name == "graph")
    add_if(graph);
  else if (name == "lower")
    add_if(lower);
  else if (name == "print")
    add_if([&](unsigned c) { return graph(c) || c == ' '; });
  else if (name == "punct")
    add_if([&](unsigned c) { return graph(c) && !alnum(c); });
  else if (name == "space")
    add_if([](unsigned c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
  else if (name == "upper")
    add_if(upper);
  else if (name == "xdigit")
    add_if(
        [&](unsigned c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
  else
    return false;
  return true;
}

// Parses the bracket expression starting at g[i] == '[' exactly as wildmatch does
// (a "]" first is literal, "!" or "^" negates, ranges, backslash escapes, [:name:]);
// sets `end` past the closing "]". False when wildmatch would abort.
bool parse_bracket(std::string_view g, size_t i, size_t& end, ByteSet& out) {
  const size_t n = g.size();
  size_t p = i + 1;
  // Yields 0 past the end, so lookahead needs no bounds check; the cast keeps bytes above 127
  // within the set's 256 positions.
  auto at = [&](size_t k) -> unsigned { return k < n ? static_cast<unsigned char>(g[k]) : 0; };
  unsigned pc = at(p);
  bool negated = false;
  if (pc == '!' || pc == '^') {
    negated = true;
    pc = at(++p);
  }
  ByteSet set;
  unsigned prev = 0;
  // The "]" test comes last so that a leading one is taken as a member: "[]a]" holds "]" and "a".
  do {
    if (p >= n) return false;
    if (pc == '\\') {
      if (++p >= n) return false;
      pc = at(p);
      set.set(pc);
    } else if (pc == '-' && prev && p + 1 < n && g[p + 1] != ']') {
      pc = at(++p);
      if (pc == '\\') {
        if (++p >= n) return false;
        pc = at(p);
      }
      // A reversed range adds nothing here, but its start is already a member: "[c-a]" holds just
      // "c".
      for (unsigned c = prev; c <= pc; ++c) set.set(c);
      // Zero stops the range's end from starting another: in "[a-c-e]" the second "-" is literal,
      // giving a, b, c, "-" and e.
      pc = 0;
    } else if (pc == '[' && at(p + 1) == ':') {
      const size_t s = p + 2;
      size_t q = s;
      while (q < n && g[q] != ']') ++q;
      if (q >= n) return false;
      // With "[:]" q equals s, and g[q - 1] would be the opening colon rather than a closing one.
      if (q < s + 1 || g[q - 1] != ':') {
        set.set('[');  // no ":]": the "[" is an ordinary member
      } else {
        if (!add_named_class(g.substr(s, q - 1 - s), set)) return false;
        p = q;
        pc = 0;
      }
    } else {
      set.set(pc);
    }
    prev = pc;
    pc = at(++p);
  } while (p < n ? pc != ']' : true);
  end = p + 1;
  if (negated) set.flip();
  // Has to follow the flip, or "[!a]" would match a separator.
  set.reset('/');
  out = set;
  return true;
}

// Writes each run of set bytes as one range: "[!a]" becomes "[\x00-\x2e0-\x60b-\xff]". An empty
// set, as left by "[/]", returns false and the caller gives up the glob.
bool append_class(std::string& out, const ByteSet& set) {
  if (set.none()) return false;
  out += '[';
  for (unsigned c = 0; c < 256;) {
    if (!set.test(c)) {
      ++c;
      continue;
    }
    unsigned e = c;
    while (e + 1 < 256 && set.test(e + 1)) ++e;
    append_literal(out, static_cast<unsigned char>(c));
    if (e > c) {
      out += '-';
      append_literal(out, static_cast<unsigned char>(e));
    }
    c = e + 1;
  }
  out += ']';
  return true;
}

// git drops trailing spaces unless the last one is escaped with a backslash.
std::string_view trim_trailing_spaces(std::string_view s) {
  size_t keep = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == ' ') continue;
    if (s[i] == '\\') {
      if (++i >= s.size()) return s;
    }
    // An escaped space counts as kept: "a\" followed by three spaces keeps the backslash and one
    // space.
    keep = i + 1;
  }
  return s.substr(0, keep);
}

RE2::Options glob_options() {
  RE2::Options o;
  // One byte is one character, so paths need not be valid UTF-8.
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_dot_nl(true);  // file names may hold line feeds
  o.set_log_errors(false);
  return o;
}

}  // namespace

std::optional<std::string> wildmatch_to_regex(std::string_view g) {
  std::string out;
  size_t i = 0;
  while (i < g.size()) {
    const unsigned char c = static_cast<unsigned char>(g[i]);
    if (c == '\\') {
      if (i + 1 >= g.size()) return std::nullopt;
      append_literal(out, static_cast<unsigned char>(g[i + 1]));
      i += 2;
    } else if (c == '?') {
      out += "[^/]";
      ++i;
    } else if (c == '*') {
      size_t j = i;
      while (j < g.size() && g[j] == '*') ++j;
      const bool at_start = i == 0 || g[i - 1] == '/';
      const bool at_end =
          j == g.size() || g[j] == '/' || (g[j] == '\\' && j + 1 < g.size() && g[j + 1] == '/');
      if (j - i >= 2 && at_start && at_end) {
        if (j < g.size() && g[j] == '/') {
          out += "(?:.*/)?";  // "**/" also matches no directory at all
          i = j + 1;
        } else {
          out += ".*";
          i = j;
        }
      } else {
        // A longer run not bounded by slashes acts as a single star: "a**b" stays within one name.
        out += "[^/]*";
        i = j;
      }
    } else if (c == '[') {
      ByteSet set;
      size_t end = 0;
      if (!parse_bracket(g, i, end, set) || !append_class(out, set)) return std::nullopt;
      i = end;
    } else {
      append_literal(out, c);
      ++i;
    }
  }
  return out;
}

IgnoreRules::IgnoreRules() = default;
IgnoreRules::IgnoreRules(IgnoreRules&&) noexcept = default;
IgnoreRules& IgnoreRules::operator=(IgnoreRules&&) noexcept = default;
IgnoreRules::~IgnoreRules() = default;

IgnoreRules IgnoreRules::parse(std::string_view text) {
  IgnoreRules rules;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<std::string> regexes;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (line.empty() || line[0] == '#') continue;
    // Goes before the space trimming, which would otherwise stop at the "\r" and keep the spaces
    // before it.
    if (line.back() == '\r') line.remove_suffix(1);
    line = trim_trailing_spaces(line);
    Rule rule;
    if (line.starts_with('!')) {
      rule.negated = true;
      line.remove_prefix(1);
    }
    // Removed before the search for "/", so "build/" still matches at any depth.
    if (line.ends_with('/')) {
      rule.dir_only = true;
      line.remove_suffix(1);
    }
    if (line.empty()) continue;
    // Without a "/" the rule matches a name at any depth; with one it is anchored to
    // the directory of the file, a leading "/" only saying so.
    const bool anchored = line.find('/') != std::string_view::npos;
    if (line.starts_with('/')) line.remove_prefix(1);
    auto re = wildmatch_to_regex(line);
    if (!re) continue;  // can never match
    regexes.push_back(anchored ? std::move(*re) : "(?:.*/)?" + *re);
    rules.rules_.push_back(rule);
  }
  if (rules.rules_.empty()) return rules;
  // Without both anchors "build" would also match "rebuild".
  auto set = std::make_unique<re2::RE2::Set>(glob_options(), RE2::ANCHOR_BOTH);
  bool ok = true;
  // The number Add returns must equal the rule's index, since match() uses hits to index rules_.
  for (size_t k = 0; k < regexes.size() && ok; ++k) ok = set->Add(regexes[k], nullptr) == int(k);
  if (ok && set->Compile()) rules.set_ = std::move(set);
  // Kept for one rule at a time: the set can still run out of memory while matching.
  rules.regexes_ = std::move(regexes);
  return rules;
}

IgnoreRules::Match IgnoreRules::match(std::string_view rel, bool is_dir) const {
  const auto decide = [&](size_t k) {
    return rules_[k].negated ? Match::Whitelist : Match::Ignore;
  };
  if (set_) {
    std::vector<int> hits;
    RE2::Set::ErrorInfo info{RE2::Set::kNoError};
    if (set_->Match(rel, &hits, &info)) {
      // Hits are not assumed sorted, so the highest applicable index is sought. For a file "build"
      // under "build" then "!build/", rule 1 is skipped as directory-only and rule 0 ignores it.
      int best = -1;
      for (int k : hits)
        if (k > best && (is_dir || !rules_[size_t(k)].dir_only)) best = k;
      return best < 0 ? Match::None : decide(size_t(best));
    }
    // No error means the set really found nothing; other failures go on to the single regexes.
    if (info.kind == RE2::Set::kNoError) return Match::None;
  }
  std::call_once(*each_once_, [&] {
    for (const auto& re : regexes_) {
      auto one = std::make_unique<re2::RE2>(re, glob_options());
      // A null holds the place of a regex that fails to compile, keeping each_ aligned with
      // rules_.
      each_.push_back(one->ok() ? std::move(one) : nullptr);
    }
  });
  // Runs backwards so the first hit is the last matching rule, the same answer the set gives.
  for (size_t k = rules_.size(); k-- > 0;) {
    if (rules_[k].dir_only && !is_dir) continue;
    if (each_[k] && RE2::FullMatch(rel, *each_[k])) return decide(k);
  }
  return Match::None;
}

}  // namespace zentrivo::repo
