#include "config/repo_config.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <toml++/toml.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

#include "config/settings_table.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "platform/confine.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace zentrivo {

namespace {

using config::RepoValue;
using config::SettingRow;

constexpr std::string_view kRepoConfigDescription =
    "Per-repo review overrides parsed from a `.vexil.toml`.\n"
    "\n"
    "Every field is optional; only the ones present in the file override the base\n"
    "config (see [`Config::with_repo_overrides`]).\n"
    "Unknown keys are rejected so typos surface as a warning instead of silently\n"
    "doing nothing.\n"
    "Serialized as well as parsed so `zentrivo get-rules` can show a caller exactly\n"
    "which keys a repository set; absent keys are skipped on output, which keeps it\n"
    "to what the file actually chose to change, rather than forty nulls\n"
    "a reader has to scan past to find the two that matter.";

// ---- locating an error in the file's text -----------------------------------------

// What the message shows of the file: control characters would reach a terminal
// through the WARN line, so each becomes one U+FFFD (one character, which keeps the
// caret column right); a tab becomes one space for the same reason.
std::string shown(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    char32_t cp = text::decode_at(s, pos);
    if (cp == U'\t') {
      out += ' ';
    } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      text::append_utf8(out, 0xFFFD);
    } else {
      text::append_utf8(out, cp);
    }
  }
  return out;
}

std::string_view line_of(std::string_view text, size_t line) {
  size_t start = 0;
  for (size_t n = 1; n < line; ++n) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) return {};
    start = nl + 1;
  }
  size_t end = text.find('\n', start);
  std::string_view l =
      text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
  if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  return l;
}

// "TOML parse error at line L, column C", the offending line with a caret under the
// place, then `what`. Columns count characters, as the TOML reader reports them.
std::string located(std::string_view text, const toml::source_region& where,
                    std::string_view what) {
  size_t line = where.begin.line;
  size_t column = where.begin.column;
  if (line == 0 || column == 0) return fmt::format("TOML parse error: {}", what);

  // Very long lines (a pasted prompt in one string) are shown as a window around
  // the column so the message stays readable; only that window is decoded, so a
  // megabyte-long line costs no more than a short one.
  constexpr size_t kWindow = 120;
  std::string_view raw = line_of(text, line);
  size_t caret = column - 1;
  if (text::byte_offset_of_char(raw, caret) == raw.size()) {
    caret = std::min(caret, text::char_count(raw));
  }
  size_t first = caret > kWindow / 2 ? caret - kWindow / 2 : 0;
  std::string_view rest = raw.substr(text::byte_offset_of_char(raw, first));
  std::string_view window = rest.substr(0, text::byte_offset_of_char(rest, kWindow));
  size_t last = first + text::char_count(window);
  std::string snippet = first > 0 ? "…" : "";
  snippet += shown(window);
  if (window.size() < rest.size()) snippet += "…";
  size_t caret_at = caret - first + (first > 0 ? 1 : 0);

  size_t width = 1;
  if (where.end.line == where.begin.line && where.end.column > where.begin.column) {
    width = where.end.column - where.begin.column;
  }
  width = std::max<size_t>(1, std::min(width, last > caret ? last - caret : 1));

  std::string number = std::to_string(line);
  std::string pad(number.size(), ' ');
  return fmt::format("TOML parse error at line {}, column {}\n{} |\n{} | {}\n{} | {}{}\n{}", line,
                     column, pad, number, snippet, pad, std::string(caret_at, ' '),
                     std::string(width, '^'), what);
}

// The text handed to the TOML reader, and where it differs from the file.
//
// toml++ 3.3.0 runs into undefined behaviour (an "unreachable" branch) when it asks
// whether U+00A1 to U+0499, U+2C6E to U+3067 or U+FB26 to U+FEFE is white space. It
// asks of every character outside strings and comments, of the characters after a
// backslash in a multi-line basic string, and of the first character of a line that
// a line-ending backslash trims into. Outside strings and comments TOML allows ASCII
// only, and no escape starts with a non-ASCII character, so those are refused here;
// the trimmed-into character is valid text, so it is written as its \uXXXX escape,
// which reads back the same.
struct Screened {
  struct Widened {
    uint32_t line;
    uint32_t column;  // in the file, where the escape now stands
  };
  static constexpr uint32_t kExtra = 5;  // "\uXXXX" is six characters for one

  std::string text;
  std::vector<Widened> widened;  // at most one a line

  // A place in `text` as a place in the file: columns after an escape move back by
  // its extra width, columns inside it point at the character it stands for.
  toml::source_region in_file(toml::source_region r) const {
    auto back = [&](toml::source_position& p) {
      for (const Widened& w : widened) {
        if (w.line != p.line || p.column <= w.column) continue;
        p.column = p.column > w.column + kExtra ? p.column - kExtra : w.column;
      }
    };
    back(r.begin);
    back(r.end);
    return r;
  }
};

toml::source_region region_at(std::string_view text, size_t offset) {
  toml::source_region r;
  size_t line_start = 0;
  uint32_t line = 1;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  r.begin.line = line;
  r.begin.column =
      static_cast<uint32_t>(text::char_count(text.substr(line_start, offset - line_start)) + 1);
  r.end = r.begin;
  return r;
}

// The code point at `pos` when it is a valid non-ASCII sequence (advancing `pos`);
// nothing for ASCII and for invalid bytes, which the TOML reader reports itself.
std::optional<char32_t> non_ascii_at(std::string_view text, size_t& pos) {
  if (pos >= text.size() || static_cast<unsigned char>(text[pos]) < 0x80) return std::nullopt;
  size_t next = pos;
  char32_t cp = text::decode_at(text, next);
  if (cp == 0xFFFD && next - pos != 3) return std::nullopt;
  pos = next;
  return cp;
}

// Throws when brackets/braces nest, or a dotted key has parts, beyond MAX_NESTING,
// and for the characters described at `Screened`. A light lexer in one forward pass:
// strings and comments are skipped as TOML defines them; everything else is counted.
// It only has to agree with the TOML reader on what is a string.
class Screen {
 public:
  explicit Screen(std::string_view text)
      : text_(text), i_(text.starts_with("\xEF\xBB\xBF") ? 3 : 0) {}  // the reader skips a BOM

  Screened run() {
    while (i_ < text_.size()) {
      char c = text_[i_];
      if (word_ != npos && c == ' ' && date_word(word_, i_)) {
        step_over_date_space();
        continue;
      }
      track_word(c);
      if (word_ == npos && (c == '"' || c == '\'')) {
        skip_string(c);  // a quoted key part keeps the dotted run going
        if (at_ == At::Value) at_ = At::AfterValue;
        continue;
      }
      if (c == '#') {
        skip_comment();
        continue;
      }
      refuse_non_ascii();
      count_nesting(c);
      if (word_ == npos) track_place(c);
      ++i_;
    }
    out_.text.append(text_.substr(copied_));
    return std::move(out_);
  }

 private:
  static constexpr size_t npos = std::string_view::npos;
  // Where the reader stands: before a key, where a value starts, or after one.
  enum class At { Key, Value, AfterValue };

  // ---- faults, located in the file

  [[noreturn]] void fail(size_t at, const std::string& what) const {
    throw Error(located(text_, region_at(text_, at), what));
  }

  [[noreturn]] void too_deep(size_t at) const {
    fail(at, fmt::format("nesting deeper than {} levels (arrays, inline tables or dotted keys)",
                         config::MAX_NESTING));
  }

  // The character from `at` to `end`, and its code point.
  std::string saw(size_t at, size_t end, char32_t cp) const {
    return fmt::format("'{}' (U+{:04X})", shown(text_.substr(at, end - at)),
                       static_cast<uint32_t>(cp));
  }

  // ---- strings and comments

  // `i_` on the opening quote; leaves it after the closing one, or on the line end
  // of an unclosed single-line string.
  void skip_string(char quote) {
    std::string_view triple = quote == '"' ? R"(""")" : "'''";
    bool multi = text_.substr(i_, 3) == triple;
    i_ += multi ? 3 : 1;
    while (i_ < text_.size()) {
      char c = text_[i_];
      if (quote == '"' && c == '\\') {
        if (multi) {
          after_backslash();
        } else {
          i_ += 2;
        }
        continue;
      }
      if (!multi && c == '\n') return;
      if (c == quote) {
        if (!multi) {
          ++i_;
          return;
        }
        if (text_.substr(i_, 3) == triple) {
          i_ += 3;
          // Up to two quotes right before the closing three belong to the content.
          for (int extra = 0; extra < 2 && i_ < text_.size() && text_[i_] == quote; ++extra) ++i_;
          return;
        }
      }
      ++i_;
    }
  }

  // `i_` on a backslash in a multi-line basic string: refuses a non-ASCII character
  // after it, and writes the character a line-ending backslash trims into as its
  // escape.
  void after_backslash() {
    size_t k = i_ + 1;
    while (k < text_.size() && (text_[k] == ' ' || text_[k] == '\t')) ++k;
    size_t at = k;
    if (auto cp = non_ascii_at(text_, k)) {
      fail(at, "invalid escape sequence: a backslash followed by " + saw(at, k, *cp));
    }
    if (k == text_.size() || (text_[k] != '\n' && text_[k] != '\r')) {
      i_ += 2;  // an escape, or a fault the reader reports
      return;
    }
    while (k < text_.size() &&
           (text_[k] == ' ' || text_[k] == '\t' || text_[k] == '\n' || text_[k] == '\r')) {
      ++k;
    }
    at = k;
    auto cp = non_ascii_at(text_, k);
    if (cp && *cp <= 0xFFFF) widen(at, k, *cp);
    i_ = k;
  }

  // Writes the character from `at` to `end` as its \uXXXX escape.
  void widen(size_t at, size_t end, char32_t cp) {
    toml::source_position p = region_at(text_, at).begin;
    out_.widened.push_back({p.line, p.column});
    out_.text.append(text_.substr(copied_, at - copied_));
    out_.text += fmt::format("\\u{:04X}", static_cast<uint32_t>(cp));
    copied_ = end;
  }

  void skip_comment() {
    while (i_ < text_.size() && text_[i_] != '\n') ++i_;
  }

  // ---- bare words
  //
  // Where a value starts, a bare word (a number, a date, true) is read by the TOML
  // reader up to the next white space, bracket, comma or '#', quotes included,
  // asking of each character whether it ends the word; so a quote opens a string
  // only outside such a word. Elsewhere a misplaced quote stops the reader itself.

  static bool ends_word(char c) {
    return std::string_view(" \t\n\v\f\r]},#").find(c) != std::string_view::npos;
  }

  // The reader's test for a date that a time may follow after a space: ten characters
  // when underscores are not counted, a digit first, dashes fifth and eighth. (It also
  // looks at the kinds of characters; a word this lets through that the reader does
  // not take for a date ends at the space there, and the digit after it is an error.)
  bool date_word(size_t from, size_t to) const {
    std::string kept;
    for (size_t k = from; k < to && kept.size() <= 10; ++k) {
      if (text_[k] != '_') kept += text_[k];
    }
    return kept.size() == 10 && kept[0] >= '0' && kept[0] <= '9' && kept[4] == '-' &&
           kept[7] == '-';
  }

  bool digit(size_t k) const { return k < text_.size() && text_[k] >= '0' && text_[k] <= '9'; }

  // `i_` on the space after a date: the reader reads on, in case a time follows.
  // After the space and a digit it takes the next character into the word whatever
  // it is, and reads on from there; an hour of one digit is an error anyway, and
  // letting the reader see it would take a '#' or a line end for part of the word.
  void step_over_date_space() {
    if (digit(i_ + 1) && i_ + 2 < text_.size() && ends_word(text_[i_ + 2])) {
      fail(i_ + 2, "invalid date-time: the hour after the date needs two digits");
    }
    ++i_;
  }

  // Ends the bare word at `c`, or starts one there where a value starts.
  void track_word(char c) {
    if (word_ != npos && ends_word(c)) {
      word_ = npos;
      at_ = At::AfterValue;
    } else if (word_ == npos && at_ == At::Value && !ends_word(c) &&
               std::string_view("\"'[{=,").find(c) == std::string_view::npos) {
      word_ = i_;
    }
  }

  // ---- outside strings and comments

  void refuse_non_ascii() const {
    size_t end = i_;
    if (auto cp = non_ascii_at(text_, end)) {
      fail(i_, "expected only ASCII outside strings and comments, saw " + saw(i_, end, *cp));
    }
  }

  void count_nesting(char c) {
    if (c == '[' || c == '{') {
      if (++depth_ > config::MAX_NESTING) too_deep(i_);
      dots_ = 0;
    } else if (c == ']' || c == '}') {
      if (depth_ > 0) --depth_;
      dots_ = 0;
    } else if (c == '.') {
      if (++dots_ > config::MAX_NESTING) too_deep(i_);
    } else if (!(c == ' ' || c == '\t' || c == '_' || c == '-' || (c >= '0' && c <= '9') ||
                 (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
      dots_ = 0;
    }
  }

  // Follows keys, values and the brackets around them, outside a bare word.
  void track_place(char c) {
    if (c == '=') {
      at_ = At::Value;
    } else if (c == '[') {
      open_.push_back(at_ == At::Value ? '[' : 'h');
      if (at_ != At::Value) at_ = At::Key;
    } else if (c == '{') {
      open_.push_back('{');
      at_ = At::Key;
    } else if (c == ',') {
      at_ = !open_.empty() && open_.back() == '[' ? At::Value : At::Key;
    } else if (c == ']' || c == '}') {
      if (!open_.empty()) open_.pop_back();
      at_ = At::AfterValue;
    } else if (c == '\n' && !open_.empty() && open_.back() == '{') {
      at_ = At::Key;  // an inline table goes on past a line end before a key
    } else if (c == '\n' && (open_.empty() || open_.back() != '[')) {
      open_.clear();  // nothing else but an array goes on past the end of its line
      at_ = At::Key;
    }
  }

  std::string_view text_;
  size_t i_;
  Screened out_;
  size_t copied_ = 0;  // bytes of `text_` already in out_.text
  size_t depth_ = 0;
  size_t dots_ = 0;  // dots in the current run of key characters
  At at_ = At::Key;
  std::vector<char> open_;  // '[' array, '{' inline table, 'h' table header
  size_t word_ = npos;      // where the bare word being read starts
};

// ---- converting values --------------------------------------------------------------

std::string found_text(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string: {
      std::string_view s = node.as_string()->get();
      std::string cut(text::take_chars(s, 40));
      if (cut.size() < s.size()) cut += "…";
      return "string " + json::compact(json::Ordered(cut));
    }
    case toml::node_type::integer:
      return fmt::format("integer `{}`", node.as_integer()->get());
    case toml::node_type::floating_point: {
      char buf[64];
      auto res = std::to_chars(buf, buf + sizeof buf, node.as_floating_point()->get());
      return fmt::format("float `{}`", std::string_view(buf, res.ptr - buf));
    }
    case toml::node_type::boolean:
      return fmt::format("boolean `{}`", node.as_boolean()->get());
    case toml::node_type::date:
      return "a date";
    case toml::node_type::time:
      return "a time";
    case toml::node_type::date_time:
      return "a date-time";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::table:
      return "a table";
    default:
      return "a value";
  }
}

std::string key_list() {
  std::string out;
  for (const SettingRow* row : config::repo_rows()) {
    if (!out.empty()) out += ", ";
    out += fmt::format("`{}`", row->repo_key);
  }
  return out;
}

class Reader {
 public:
  Reader(std::string_view text, const Screened& screened) : text_(text), screened_(screened) {}

  [[noreturn]] void fail(const toml::source_region& where, const std::string& what) const {
    throw Error(located(text_, screened_.in_file(where), what));
  }

  [[noreturn]] void wrong_type(const toml::node& node, std::string_view expected,
                               std::string_view key, bool element = false) const {
    fail(node.source(),
         fmt::format("invalid type: found {}, expected {} for {}key `{}`", found_text(node),
                     expected, element ? "an element of " : "", key));
  }

  std::string text(const toml::node& node, std::string_view key) const {
    if (auto s = node.as_string()) return s->get();
    wrong_type(node, "a string", key);
  }

  std::vector<std::string> list(const toml::node& node, std::string_view key) const {
    auto arr = node.as_array();
    if (!arr) wrong_type(node, "an array of strings", key);
    std::vector<std::string> out;
    out.reserve(arr->size());
    for (const auto& el : *arr) {
      auto s = el.as_string();
      if (!s) wrong_type(el, "a string", key, true);
      out.push_back(s->get());
    }
    return out;
  }

  uint64_t integer(const toml::node& node, std::string_view key, uint64_t max, int width) const {
    auto i = node.as_integer();
    if (!i) wrong_type(node, fmt::format("an integer from 0 to {}", max), key);
    int64_t v = i->get();
    if (v < 0 || static_cast<uint64_t>(v) > max) {
      fail(node.source(),
           fmt::format("invalid value: integer `{}` does not fit an unsigned {}-bit integer "
                       "(0 to {}) for key `{}`",
                       v, width, max, key));
    }
    return static_cast<uint64_t>(v);
  }

  bool flag(const toml::node& node, std::string_view key) const {
    if (auto b = node.as_boolean()) return b->get();
    wrong_type(node, "a boolean", key);
  }

  // The value for a setting whose member is of type T.
  template <class T>
  T value(const toml::node& node, std::string_view key) const {
    if constexpr (std::is_same_v<T, std::string>) {
      return text(node, key);
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
      return list(node, key);
    } else if constexpr (std::is_same_v<T, bool>) {
      return flag(node, key);
    } else {
      return static_cast<T>(
          integer(node, key, std::numeric_limits<T>::max(), std::numeric_limits<T>::digits));
    }
  }

 private:
  std::string_view text_;
  const Screened& screened_;
};

config::LoadedRepoConfig keep_base(const Config& base, RepoConfigSource::Invalid invalid) {
  return {base, {std::move(invalid)}};
}

// The shared tail of both loaders. `what` names the file in the log lines
// ("{what} overrides" / "ignoring invalid {what}").
config::LoadedRepoConfig parse_and_apply(const Config& base, std::string location,
                                         const std::string& text, std::string_view applied_line,
                                         std::string_view what) {
  try {
    RepoConfig rc = RepoConfig::parse(text);
    spdlog::info("{}", applied_line);
    return {base.with_repo_overrides(rc),
            {RepoConfigSource::Applied{std::move(location), std::move(rc)}}};
  } catch (const Error& e) {
    spdlog::warn("ignoring invalid {}: {}", what, e.full());
    return keep_base(base, {std::move(location), e.message()});
  }
}

// Reads `root`/.vexil.toml as UTF-8 text, at most MAX_FILE_BYTES, through the same
// confinement as every other read of a checkout: the file must be a regular file inside
// the checkout and outside its .git directory, whatever links lead there. A link that
// leads elsewhere is refused by where it leads, never by what it holds, so nothing of
// its target (a secret, a token in a .git/config) can reach the warning or get-rules.
// nullopt when there is no file; throws Error with the reason for anything else.
std::optional<std::string> read_repo_file(const std::filesystem::path& root) {
  const auto where = platform::confine(root, platform::path_from_utf8(config::FILE_NAME));
  switch (where.status) {
    case platform::Confined::Inside:
      break;
    case platform::Confined::NoRoot:
    case platform::Confined::Missing:
      // A dangling link has nothing to read either.
      if (where.error == std::errc::no_such_file_or_directory ||
          where.error == std::errc::not_a_directory)
        return std::nullopt;
      throw Error(where.error.message());
    case platform::Confined::Outside:
      throw Error(
          fmt::format("{} leads outside the repository, so it was not read", config::FILE_NAME));
    case platform::Confined::IntoGit:
      throw Error(fmt::format("{} leads into the repository's .git directory, so it was not read",
                              config::FILE_NAME));
  }

  std::string data;
  // A FIFO or device would block the read or never end; read_regular_file refuses both.
  const auto read = platform::read_regular_file(where.path, data, config::MAX_FILE_BYTES);
  if (read.status == platform::FileRead::TooLarge) {
    throw Error(fmt::format("the file is larger than the {} byte limit for {}",
                            config::MAX_FILE_BYTES, config::FILE_NAME));
  }
  if (read.status != platform::FileRead::Ok) throw Error(read.error);
  if (!text::is_valid_utf8(data)) throw Error("the file is not valid UTF-8");
  return data;
}

}  // namespace

// ---- RepoConfig -----------------------------------------------------------------------

RepoConfig RepoConfig::parse(std::string_view text) {
  if (text.size() > config::MAX_FILE_BYTES) {
    throw Error(fmt::format("{} is {} bytes, over the {} byte limit", config::FILE_NAME,
                            text.size(), config::MAX_FILE_BYTES));
  }
  Screened screened = Screen(text).run();
  toml::table root;
  try {
    root = toml::parse(screened.text);
  } catch (const toml::parse_error& e) {
    throw Error(located(text, screened.in_file(e.source()), e.description()));
  }

  // Entries in byte order of their keys, so that of several faults the one whose key
  // sorts first is reported, whatever the order of the file.
  std::vector<std::pair<const toml::key*, const toml::node*>> entries;
  for (const auto& [k, v] : root) entries.emplace_back(&k, &v);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.first->str() < b.first->str(); });

  Reader reader(text, screened);
  RepoConfig rc;
  // Plain variables, not a structured binding: clang 14 (the fuzz build) cannot
  // capture bindings in the lambda below.
  for (const auto& entry : entries) {
    const toml::key* key = entry.first;
    const toml::node* node = entry.second;
    auto row = std::find_if(config::repo_rows().begin(), config::repo_rows().end(),
                            [&](const SettingRow* r) { return r->repo_key == key->str(); });
    if (row == config::repo_rows().end()) {
      reader.fail(key->source(), fmt::format("unknown field `{}`, expected one of {}",
                                             shown(key->str()), key_list()));
    }
    std::visit(
        [&](auto member) {
          using T = config::member_type_t<decltype(member)>;
          if constexpr (config::kRepoType<T>) {
            rc.values_[(*row)->repo_at].emplace(std::in_place_type<T>,
                                                reader.value<T>(*node, (*row)->repo_key));
          }
        },
        (*row)->member);
  }
  return rc;
}

const RepoValue* RepoConfig::find(const SettingRow& row) const {
  if (row.repo_key.empty() || !values_[row.repo_at]) return nullptr;
  return &*values_[row.repo_at];
}

json::Ordered RepoConfig::to_json() const {
  json::Ordered out = json::Ordered::object();
  for (const SettingRow* row : config::repo_rows()) {
    if (const RepoValue* value = find(*row)) {
      std::visit([&](const auto& v) { out[std::string(row->repo_key)] = v; }, *value);
    }
  }
  return out;
}

json::Sorted RepoConfig::json_schema() {
  json::Sorted props = json::Sorted::object();
  for (const SettingRow* row : config::repo_rows()) {
    json::Sorted p = config::value_schema(*row);
    p["type"] = {p["type"], "null"};  // absent keys are left out, never written as null
    if (!row->repo_doc.empty()) p["description"] = row->repo_doc;
    props[std::string(row->repo_key)] = std::move(p);
  }
  return {{"type", "object"},
          {"description", kRepoConfigDescription},
          {"properties", std::move(props)},
          {"additionalProperties", false}};
}

// ---- applying -------------------------------------------------------------------------

namespace {

void apply_text(config::RepoRule rule, const std::string& value, std::string& setting) {
  using config::RepoRule;
  if (rule == RepoRule::Replace) {
    setting = value;
    return;
  }
  std::string_view trimmed = text::trim(value);
  if (trimmed.empty()) return;
  // The environment's prompt stays as the deployment wrote it; the repository's
  // instructions extend it rather than replace it.
  if (rule == RepoRule::AppendTrimmed && !setting.empty()) {
    setting += '\n';
    setting += trimmed;
  } else {
    setting = trimmed;
  }
}

}  // namespace

Config Config::with_repo_overrides(const RepoConfig& rc) const {
  Config c = *this;
  for (const SettingRow* row : config::repo_rows()) {
    const RepoValue* value = rc.find(*row);
    if (!value) continue;
    std::visit(
        [&](auto member) {
          using T = config::member_type_t<decltype(member)>;
          if constexpr (std::is_same_v<T, std::string>) {
            apply_text(row->repo_rule, std::get<T>(*value), c.*member);
          } else if constexpr (config::kRepoType<T>) {
            c.*member = std::get<T>(*value);
          }
        },
        row->member);
  }
  return c;
}

// ---- RepoConfigSource -----------------------------------------------------------------

std::string_view RepoConfigSource::status() const {
  return std::visit([](const auto& v) { return std::decay_t<decltype(v)>::kStatus; }, value);
}

json::Ordered RepoConfigSource::to_json() const {
  json::Ordered out = json::Ordered::object();
  out["status"] = status();
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Unavailable>) {
          out["reason"] = v.reason;
        } else if constexpr (std::is_same_v<V, Absent>) {
          out["location"] = v.location;
        } else if constexpr (std::is_same_v<V, Applied>) {
          out["location"] = v.location;
          out["overrides"] = v.overrides.to_json();
        } else {
          out["location"] = v.location;
          out["error"] = v.error;
        }
      },
      value);
  return out;
}

json::Sorted RepoConfigSource::json_schema() {
  auto variant = [](std::string_view status, std::string_view description,
                    std::vector<std::pair<std::string, json::Sorted>> members) {
    return config::tagged_object_schema("status", status, description, std::move(members));
  };
  json::Sorted str = {{"type", "string"}};
  json::Sorted overrides = {
      {"$ref", "#/$defs/RepoConfig"},
      {"description",
       "Exactly the keys the file set. Absent keys are omitted rather than\n"
       "rendered as null, so this reads as \"what this repo chose to change\"."}};
  return {{"description",
           "Where the per-repo configuration came from, and what it said.\n"
           "\n"
           "Four outcomes rather than an `Option`, because \"there is no file\" and \"there is\n"
           "a file and it is broken\" lead to the same effective settings by design\n"
           "(repo config is fail-open) and must not therefore look the same to a reader.\n"
           "A repository whose `.vexil.toml` has a typo'd key gets the *deployment's*\n"
           "rules and no indication of it anywhere in the review; this is where that\n"
           "becomes visible."},
          {"oneOf",
           {variant("unavailable",
                    "Nothing to read against — no checkout, or a PR with no ref to fetch from.",
                    {{"reason", str}}),
            variant("absent", "Looked, and the repository ships no `.vexil.toml`.",
                    {{"location", str}}),
            variant("applied", "Read, parsed, and merged over the environment config.",
                    {{"location", str}, {"overrides", overrides}}),
            variant("invalid",
                    "Read, but rejected — invalid TOML or an unknown key. The review ran on the\n"
                    "environment config alone.",
                    {{"location", str}, {"error", str}})}}};
}

// ---- loaders --------------------------------------------------------------------------

namespace config {

json::Sorted tagged_object_schema(std::string_view tag_key, std::string_view tag,
                                  std::string_view description,
                                  std::vector<std::pair<std::string, json::Sorted>> members) {
  json::Sorted props = {{std::string(tag_key), {{"type", "string"}, {"const", tag}}}};
  json::Sorted required = {tag_key};
  for (auto& [name, schema] : members) {
    required.push_back(name);
    props[name] = std::move(schema);
  }
  return {{"type", "object"},
          {"description", description},
          {"properties", std::move(props)},
          {"required", std::move(required)}};
}

LoadedRepoConfig load_local_repo_config(const Config& base,
                                        const std::optional<std::filesystem::path>& root) {
  if (!root) {
    return {base,
            {RepoConfigSource::Unavailable{fmt::format(
                "no repository root was supplied, so there is no {} to read", FILE_NAME)}}};
  }
  std::string location = platform::path_to_utf8(*root / platform::path_from_utf8(FILE_NAME));
  // The checkout's path is outside text: a line feed in a directory name must not
  // start a log line of its own.
  const std::string logged = text::one_line(location);
  std::optional<std::string> text;
  try {
    text = read_repo_file(*root);
  } catch (const std::exception& e) {
    spdlog::warn("could not read {}: {}", logged, e.what());
    return keep_base(base, {location, e.what()});
  }
  if (!text) return {base, {RepoConfigSource::Absent{location}}};
  return parse_and_apply(base, location, *text, fmt::format("applied {} overrides", logged),
                         logged);
}

LoadedRepoConfig load_repo_config_at_ref(const Config& base, std::string_view repo,
                                         const std::optional<std::string>& base_branch,
                                         const std::optional<std::string>& read_at,
                                         const FetchRepoFile& fetch) {
  // The base branch is the trusted ref: reading the head's copy would let a pull
  // request choose the rules it is reviewed under.
  if (!base_branch || base_branch->empty()) {
    return {base,
            {RepoConfigSource::Unavailable{
                fmt::format("{} reported no base branch, so there is no trusted ref to read "
                            "{} from",
                            repo, FILE_NAME)}}};
  }
  if (!read_at || read_at->empty()) {
    return {base,
            {RepoConfigSource::Unavailable{
                fmt::format("{} reported no ref that its base branch {} can be read at, so there "
                            "is no trusted ref to read {} from",
                            repo, *base_branch, FILE_NAME)}}};
  }
  std::string location = fmt::format("{}@{}:{}", repo, *base_branch, FILE_NAME);
  std::optional<std::string> text;
  try {
    text = fetch(*read_at);
  } catch (const Error& e) {
    spdlog::warn("could not fetch {} for {}: {}", FILE_NAME, repo, e.full());
    return keep_base(base, {location, e.message()});
  } catch (const std::exception& e) {
    spdlog::warn("could not fetch {} for {}: {}", FILE_NAME, repo, e.what());
    return keep_base(base, {location, e.what()});
  }
  if (!text) return {base, {RepoConfigSource::Absent{location}}};
  return parse_and_apply(base, location, *text,
                         fmt::format("applied {} overrides for {}", FILE_NAME, repo),
                         fmt::format("{} for {}", FILE_NAME, repo));
}

}  // namespace config
}  // namespace zentrivo
