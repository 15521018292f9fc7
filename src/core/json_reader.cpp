/*
 * Reads JSON text with one forward cursor, either whole into a value or step by step, where the
 * caller reads or skips one value after each next_key or next_element that returns true. `first_`
 * holds a flag for each container opened stepwise, and its size is the depth at which reading a
 * value starts, so the nesting limit counts those containers too. Syntax failures throw a
 * JsonError whose line and column are worked out from the cursor at that moment. Members and
 * KeyLog refuse repeated keys on top of the reader; KeyLog stores only hashes and positions and
 * reads keys again from the text.
 */
#include "core/json_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <unordered_map>

#include "core/text.hpp"

namespace zentrivo::json {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether a number written as `whole`.`fraction` e(-)`exponent` is below 1 in
// magnitude: the power of ten of its first significant digit is negative. Exponents
// past any double's range saturate.
bool below_one(std::string_view whole, std::string_view fraction, bool negative_exponent,
               std::string_view exponent) {
  // The power of ten of the first significant digit: 2 for 123, and -2 for 0.05, whose fraction
  // has one leading zero.
  int64_t power = 0;
  if (whole != "0") {
    power = static_cast<int64_t>(whole.size()) - 1;
  } else {
    const size_t first = fraction.find_first_not_of('0');
    // With no digit but zeros the exponent does not matter, so a zero is never taken for a number
    // that is too large.
    if (first == std::string_view::npos) return true;  // zero
    power = -static_cast<int64_t>(first) - 1;
  }
  int64_t shift = 0;
  // Clamping after each digit keeps the product far inside 64 bits, however many digits the
  // exponent has.
  for (char c : exponent) shift = std::min<int64_t>(shift * 10 + (c - '0'), int64_t{1} << 40);
  return power + (negative_exponent ? -shift : shift) < 0;
}

// Adds a member to an object being read; a repeated key keeps its last value in its
// first place, as the JSON library's own parse does. The library finds a key by a
// scan of the members before it, so an object of many members from outside would
// cost the square of their number: past a few members, an index finds it instead.
class ObjectBuilder {
 public:
  // Keeps a reference to the object's own member list, so the object must outlive the builder.
  explicit ObjectBuilder(json::Ordered& obj) : members_(obj.get_ref<json::Ordered::object_t&>()) {}

  void add(std::string key, json::Ordered value) {
    // An empty index means fewer than sixteen members so far, few enough to scan.
    if (index_.empty()) {
      auto same = std::find_if(members_.begin(), members_.end(),
                               [&](const auto& m) { return m.first == key; });
      if (same != members_.end()) {
        same->second = std::move(value);
        return;
      }
      members_.emplace_back(std::move(key), std::move(value));
      // The sixteenth member puts all of them into the index, which is never empty again, so later
      // calls skip the scan.
      if (members_.size() == kScanned) {
        for (size_t i = 0; i < members_.size(); ++i)
          index_.emplace((members_.begin() + i)->first, i);
      }
      return;
    }
    // The index takes its own copy of the key, so the key can still be moved into the list. The
    // size is the place a new member will get; a repeated key yields its old place instead.
    auto [at, fresh] = index_.try_emplace(key, members_.size());
    if (fresh)
      members_.emplace_back(std::move(key), std::move(value));
    else
      (members_.begin() + at->second)->second = std::move(value);
  }

 private:
  static constexpr size_t kScanned = 16;
  json::Ordered::object_t& members_;
  std::unordered_map<std::string, size_t> index_;
};

std::string with_position(std::string_view description, size_t line, size_t column) {
  // Lines count from 1, so 0 is free to mean that there is no position to show.
  if (line == 0) return std::string(description);
  return fmt::format("{} at line {} column {}", description, line, column);
}

}  // namespace

JsonError::JsonError(JsonErrorKind kind, std::string description, size_t line, size_t column)
    : Error(with_position(description, line, column)), kind_(kind), line_(line), column_(column) {}

// Words a value for an error message. Containers are named by kind alone, so the empty ones that
// read_scalar returns are enough.
std::string describe_value(const json::Ordered& v) {
  switch (v.type()) {
    case json::Ordered::value_t::null:
      return "null";
    case json::Ordered::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case json::Ordered::value_t::number_unsigned:
    case json::Ordered::value_t::number_integer:
      return fmt::format("integer `{}`", json::compact(v));
    case json::Ordered::value_t::number_float:
      return fmt::format("floating point `{}`", json::compact(v));
    case json::Ordered::value_t::string: {
      // A whole reply body can sit in one string; the message needs only its start.
      const auto& s = v.get_ref<const std::string&>();
      auto head = text::take_chars(s, 60);
      // Writing the head as JSON escapes its quotes and line breaks; the ellipsis shows only when
      // something was cut off.
      return fmt::format("string {}{}", json::compact(json::Ordered(std::string(head))),
                         head.size() < s.size() ? "…" : "");
    }
    case json::Ordered::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

void JsonReader::fail(JsonErrorKind kind, std::string_view description) const {
  fail_at(pos_, kind, description);
}

void JsonReader::fail_at(size_t at, JsonErrorKind kind, std::string_view description) const {
  size_t line = 1, line_start = 0;
  for (size_t i = 0; i < at && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  throw JsonError(kind, std::string(description), line, at - line_start + 1);
}

void JsonReader::fail_eof(std::string_view what) const {
  fail(JsonErrorKind::Eof, fmt::format("EOF while parsing {}", what));
}

void JsonReader::skip_ws() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos_;
  }
}

// Gives '\0' at the end instead of failing. A caller that finds no match goes on to read_scalar,
// which reports the end of the text.
char JsonReader::peek() {
  skip_ws();
  return pos_ < text_.size() ? text_[pos_] : '\0';
}

// Containers the caller has already opened count towards the limit: with two open, an array read
// here starts at depth 2.
json::Ordered JsonReader::read_value() {
  return read_value_at(static_cast<int>(first_.size()));
}

// Moves one character at a time so that the error points at the first wrong one; "nulx" fails at
// its x, while "nul" fails as an early end.
void JsonReader::expect_word(std::string_view word) {
  for (char c : word) {
    if (pos_ >= text_.size()) fail_eof("a value");
    if (text_[pos_] != c) fail(JsonErrorKind::Syntax, "expected ident");
    ++pos_;
  }
}

void JsonReader::skip_value() {
  skip_value_at(static_cast<int>(first_.size()));
}

// Reads a value for a caller that wants a scalar. An array or object is checked and skipped, and
// an empty one of its kind comes back, so a large value of the wrong type is never built.
json::Ordered JsonReader::read_scalar() {
  const char c = peek();
  if (c != '[' && c != '{') return read_value();
  skip_value();
  return c == '[' ? json::Ordered::array() : json::Ordered::object();
}

// Follows the same grammar, limit and messages as read_value_at but builds no container. A change
// to the grammar must be made in both, or a text would pass one and fail the other.
void JsonReader::skip_value_at(int depth) {
  skip_ws();
  if (pos_ >= text_.size()) fail_eof("a value");
  const char open = text_[pos_];
  if (open != '[' && open != '{') {
    read_value_at(depth);  // scalars build no container, so nothing is saved by skipping
    return;
  }
  // `depth` counts the containers around this one, so at most `max_depth_` are open at once and
  // the recursion stays bounded.
  if (depth >= max_depth_) fail(JsonErrorKind::Syntax, "recursion limit exceeded");
  const char close = open == '[' ? ']' : '}';
  ++pos_;
  skip_ws();
  if (pos_ >= text_.size()) fail_eof(open == '[' ? "a list" : "an object");
  if (text_[pos_] == close) {
    ++pos_;
    return;
  }
  for (;;) {
    if (open == '{') {
      skip_ws();
      if (pos_ >= text_.size()) fail_eof("an object");
      if (text_[pos_] != '"') fail(JsonErrorKind::Syntax, "key must be a string");
      ++pos_;
      // The key is decoded and dropped, so that a bad escape in it still fails. Repeated keys are
      // not noticed here.
      read_string_body();
      skip_ws();
      if (pos_ >= text_.size()) fail_eof("an object");
      if (text_[pos_] != ':') fail(JsonErrorKind::Syntax, "expected `:`");
      ++pos_;
    }
    skip_value_at(depth + 1);
    skip_ws();
    if (pos_ >= text_.size()) fail_eof(open == '[' ? "a list" : "an object");
    if (text_[pos_] == close) {
      ++pos_;
      return;
    }
    if (text_[pos_] != ',') {
      fail(JsonErrorKind::Syntax, open == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
    }
    ++pos_;
    skip_ws();
    // Gives a closing bracket after a comma its own message. If the text ends here, the next round
    // reports it.
    if (pos_ < text_.size() && text_[pos_] == close) fail(JsonErrorKind::Syntax, "trailing comma");
  }
}

// Reads one value at the cursor, after any whitespace, and leaves the cursor just past it.
json::Ordered JsonReader::read_value_at(int depth) {
  skip_ws();
  if (pos_ >= text_.size()) fail_eof("a value");
  char c = text_[pos_];
  switch (c) {
    case 'n':
      expect_word("null");
      return nullptr;
    case 't':
      expect_word("true");
      return true;
    case 'f':
      expect_word("false");
      return false;
    case '"':
      ++pos_;
      return read_string_body();
    case '[': {
      if (depth >= max_depth_) fail(JsonErrorKind::Syntax, "recursion limit exceeded");
      ++pos_;
      json::Ordered arr = json::Ordered::array();
      skip_ws();
      if (pos_ >= text_.size()) fail_eof("a list");
      if (text_[pos_] == ']') {
        ++pos_;
        return arr;
      }
      for (;;) {
        arr.push_back(read_value_at(depth + 1));
        skip_ws();
        if (pos_ >= text_.size()) fail_eof("a list");
        if (text_[pos_] == ']') {
          ++pos_;
          return arr;
        }
        if (text_[pos_] != ',') fail(JsonErrorKind::Syntax, "expected `,` or `]`");
        ++pos_;
        skip_ws();
        if (pos_ < text_.size() && text_[pos_] == ']')
          fail(JsonErrorKind::Syntax, "trailing comma");
      }
    }
    case '{': {
      if (depth >= max_depth_) fail(JsonErrorKind::Syntax, "recursion limit exceeded");
      ++pos_;
      json::Ordered obj = json::Ordered::object();
      ObjectBuilder members(obj);
      skip_ws();
      if (pos_ >= text_.size()) fail_eof("an object");
      if (text_[pos_] == '}') {
        ++pos_;
        return obj;
      }
      for (;;) {
        skip_ws();
        if (pos_ >= text_.size()) fail_eof("an object");
        if (text_[pos_] != '"') fail(JsonErrorKind::Syntax, "key must be a string");
        ++pos_;
        std::string key = read_string_body();
        skip_ws();
        if (pos_ >= text_.size()) fail_eof("an object");
        if (text_[pos_] != ':') fail(JsonErrorKind::Syntax, "expected `:`");
        ++pos_;
        members.add(std::move(key), read_value_at(depth + 1));
        skip_ws();
        if (pos_ >= text_.size()) fail_eof("an object");
        if (text_[pos_] == '}') {
          ++pos_;
          return obj;
        }
        if (text_[pos_] != ',') fail(JsonErrorKind::Syntax, "expected `,` or `}`");
        ++pos_;
        skip_ws();
        if (pos_ < text_.size() && text_[pos_] == '}')
          fail(JsonErrorKind::Syntax, "trailing comma");
      }
    }
    default:
      // The cursor stays on the first character, where read_number starts. Forms such as "+1" and
      // ".5" end up as "expected value".
      if (c == '-' || is_digit(c)) return read_number();
      fail(JsonErrorKind::Syntax, "expected value");
  }
}

// The cursor must stand just past the opening quote and ends just past the closing one. Bytes from
// 0x80 up are copied without a check that they are valid UTF-8.
std::string JsonReader::read_string_body() {
  std::string out;
  // The next quote bounds the common case (few escapes): one allocation instead of
  // a growth step per escape sequence in long texts such as patches.
  if (const void* q = std::memchr(text_.data() + pos_, '"', text_.size() - pos_)) {
    // The quote found may be an escaped one, so this is only a first guess; the string grows past
    // it when needed.
    out.reserve(static_cast<size_t>(static_cast<const char*>(q) - (text_.data() + pos_)));
  }
  for (;;) {
    // Copies a run of plain bytes in one go, up to a quote, a backslash, a control byte or the end
    // of the text.
    size_t start = pos_;
    while (pos_ < text_.size()) {
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    out.append(text_.substr(start, pos_ - start));
    if (pos_ >= text_.size()) fail_eof("a string");
    char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return out;
    }
    if (c != '\\') {
      fail(JsonErrorKind::Syntax,
           "control character (\\u0000-\\u001F) found while parsing a string");
    }
    ++pos_;
    if (pos_ >= text_.size()) fail_eof("a string");
    char e = text_[pos_];
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        // Starts with the cursor on the `u` and ends on the fourth digit, stepping before each
        // read.
        auto read_hex4 = [&]() -> char32_t {
          char32_t v = 0;
          for (int i = 0; i < 4; ++i) {
            ++pos_;
            if (pos_ >= text_.size()) fail_eof("a string");
            int h = hex_value(text_[pos_]);
            if (h < 0) fail(JsonErrorKind::Syntax, "invalid escape");
            v = v * 16 + static_cast<char32_t>(h);
          }
          return v;
        };
        char32_t cp = read_hex4();
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
          fail(JsonErrorKind::Syntax, "lone trailing surrogate in hex escape");
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          for (char want : {'\\', 'u'}) {
            ++pos_;
            if (pos_ >= text_.size()) fail_eof("a string");
            if (text_[pos_] != want) {
              fail(JsonErrorKind::Syntax, "lone leading surrogate in hex escape");
            }
          }
          char32_t low = read_hex4();
          if (low < 0xDC00 || low > 0xDFFF) {
            fail(JsonErrorKind::Syntax, "lone leading surrogate in hex escape");
          }
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        text::append_utf8(out, cp);
        break;
      }
      default:
        fail(JsonErrorKind::Syntax, "invalid escape");
    }
    // Each escape leaves the cursor on its last character, and this steps past it.
    ++pos_;
  }
}

// Checks the grammar by hand, because from_chars takes forms JSON forbids, such as "01" and "1.".
// The parts kept along the way serve below_one; the conversion reads the whole literal.
json::Ordered JsonReader::read_number() {
  const size_t start = pos_;
  bool negative = false;
  auto need_digit = [&] {
    if (pos_ >= text_.size()) fail_eof("a value");
    if (!is_digit(text_[pos_])) fail(JsonErrorKind::Syntax, "invalid number");
  };
  if (text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  need_digit();
  const size_t whole_start = pos_;
  // A leading zero must stand alone: "0" and "0.5" pass, "01" fails.
  if (text_[pos_] == '0') {
    ++pos_;
    if (pos_ < text_.size() && is_digit(text_[pos_])) fail(JsonErrorKind::Syntax, "invalid number");
  } else {
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  const std::string_view whole = text_.substr(whole_start, pos_ - whole_start);
  bool integral = true;
  std::string_view fraction;
  bool negative_exponent = false;
  std::string_view exponent;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    integral = false;
    ++pos_;
    need_digit();
    const size_t from = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    fraction = text_.substr(from, pos_ - from);
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    integral = false;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
      negative_exponent = text_[pos_] == '-';
      ++pos_;
    }
    need_digit();
    const size_t from = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    exponent = text_.substr(from, pos_ - from);
  }
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  // Integers without a minus sign are stored as unsigned, which read_optional_u64 relies on. One
  // that does not fit 64 bits falls through to a double, so 18446744073709551616 becomes a float.
  if (integral) {
    if (negative) {
      int64_t v = 0;
      auto r = std::from_chars(first, last, v);
      // "-0" has no integer form of its own; it reads as the float -0.0.
      if (r.ec == std::errc() && v != 0) return json::Ordered(v);
    } else {
      uint64_t v = 0;
      auto r = std::from_chars(first, last, v);
      if (r.ec == std::errc()) return json::Ordered(v);
    }
  }
  double d = 0;
  auto r = std::from_chars(first, last, d);
  // from_chars gives the same code at both ends of the range, and below_one tells them apart:
  // 1e-400 becomes zero, 1e400 is refused.
  if (r.ec == std::errc::result_out_of_range) {
    // Below the smallest double the number is zero, as the JSON library reads it,
    // however it is spelt (0.000…1 needs no exponent); above the largest it is refused.
    if (!below_one(whole, fraction, negative_exponent, exponent))
      fail(JsonErrorKind::Syntax, "number out of range");
    d = negative ? -0.0 : 0.0;
  }
  return json::Ordered(d);
}

// Any other value is read just to describe it in the message, so a malformed one fails with its
// own syntax error first.
void JsonReader::begin_object(std::string_view expected) {
  char c = peek();
  if (c == '{' && pos_ < text_.size()) {
    ++pos_;
    first_.push_back(true);
    return;
  }
  json::Ordered v = read_scalar();
  fail_data(fmt::format("invalid type: {}, expected {}", describe_value(v), expected));
}

// Returns true with the cursor past the colon; the caller must then consume exactly one value
// before the next call. False means the object is closed, its flag removed and `key` left as it
// was.
bool JsonReader::next_key(std::string& key) {
  skip_ws();
  if (pos_ >= text_.size()) fail_eof("an object");
  // Only the first key comes without a comma before it; the flag tells an empty object from one
  // that has just had a member.
  if (first_.back()) {
    first_.back() = false;
    if (text_[pos_] == '}') {
      ++pos_;
      first_.pop_back();
      return false;
    }
  } else if (text_[pos_] == '}') {
    ++pos_;
    first_.pop_back();
    return false;
  } else if (text_[pos_] == ',') {
    ++pos_;
    skip_ws();
    if (pos_ >= text_.size()) fail_eof("an object");
    if (text_[pos_] == '}') fail(JsonErrorKind::Syntax, "trailing comma");
  } else {
    fail(JsonErrorKind::Syntax, "expected `,` or `}`");
  }
  if (text_[pos_] != '"') fail(JsonErrorKind::Syntax, "key must be a string");
  // Remembers where the opening quote stands, the position KeyLog stores and key_at takes. Reading
  // a nested object's keys overwrites it.
  key_at_ = pos_++;
  key = read_string_body();
  skip_ws();
  if (pos_ >= text_.size()) fail_eof("an object");
  if (text_[pos_] != ':') fail(JsonErrorKind::Syntax, "expected `:`");
  ++pos_;
  return true;
}

// Decodes the key whose opening quote is at `at` with a second reader, leaving this one's cursor
// alone. That key has been read once already, so it does not fail here.
std::string JsonReader::key_at(size_t at) const {
  JsonReader again(text_.substr(at + 1));
  return again.read_string_body();
}

size_t JsonReader::value_after_key(size_t at) const {
  JsonReader again(text_.substr(at + 1));
  again.read_string_body();
  again.skip_ws();
  // In `{"a" : 1}` the quote is at 1 and the second reader stops on the colon at its offset 3, so
  // the result is 1 + 1 + 3 + 1 = 6.
  return at + 1 + again.pos_ + 1;  // past the colon, which next_key has seen there
}

void JsonReader::begin_array(std::string_view expected) {
  char c = peek();
  if (c == '[' && pos_ < text_.size()) {
    ++pos_;
    first_.push_back(true);
    return;
  }
  json::Ordered v = read_scalar();
  fail_data(fmt::format("invalid type: {}, expected {}", describe_value(v), expected));
}

// Works like next_key, but true leaves the cursor before an element the caller must consume. After
// `[` the element itself is not looked at, so a bad one fails when it is read.
bool JsonReader::next_element() {
  skip_ws();
  if (pos_ >= text_.size()) fail_eof("a list");
  if (first_.back()) {
    first_.back() = false;
    if (text_[pos_] == ']') {
      ++pos_;
      first_.pop_back();
      return false;
    }
    return true;
  }
  if (text_[pos_] == ']') {
    ++pos_;
    first_.pop_back();
    return false;
  }
  if (text_[pos_] != ',') fail(JsonErrorKind::Syntax, "expected `,` or `]`");
  ++pos_;
  skip_ws();
  if (pos_ >= text_.size()) fail_eof("a value");
  if (text_[pos_] == ']') fail(JsonErrorKind::Syntax, "trailing comma");
  return true;
}

// A null is refused as a wrong type here; read_optional_string is the form that accepts it.
std::string JsonReader::read_string() {
  if (peek() == '"' && pos_ < text_.size()) {
    ++pos_;
    return read_string_body();
  }
  json::Ordered v = read_scalar();
  fail_data(fmt::format("invalid type: {}, expected a string", describe_value(v)));
}

std::optional<std::string> JsonReader::read_optional_string() {
  if (take_null()) return std::nullopt;
  return read_string();
}

bool JsonReader::read_bool() {
  json::Ordered v = read_scalar();
  if (!v.is_boolean())
    fail_data(fmt::format("invalid type: {}, expected a boolean", describe_value(v)));
  return v.get<bool>();
}

std::optional<bool> JsonReader::read_optional_bool() {
  if (take_null()) return std::nullopt;
  return read_bool();
}

uint64_t JsonReader::read_u64() {
  // The limit is the type's own maximum, so no unsigned value exceeds it and an empty result can
  // only mean null.
  auto v = read_optional_u64(std::numeric_limits<uint64_t>::max(), "u64");
  if (!v) fail_data("invalid type: null, expected u64");
  return *v;
}

// Consumes the word when it returns true. Another word that starts with `n` is a syntax error, not
// false.
bool JsonReader::take_null() {
  if (peek() != 'n') return false;
  expect_word("null");
  return true;
}

std::optional<uint64_t> JsonReader::read_optional_u64(uint64_t max, std::string_view type_name) {
  json::Ordered v = read_scalar();
  if (v.is_null()) return std::nullopt;
  if (v.is_number_unsigned() && v.get<uint64_t>() <= max) return v.get<uint64_t>();
  // The library counts unsigned values as integers too, so with a limit of 255 both 300 and -1 are
  // an "invalid value". A float, even 1.0, is an "invalid type".
  if (v.is_number_integer()) {
    fail_data(fmt::format("invalid value: {}, expected {}", describe_value(v), type_name));
  }
  fail_data(fmt::format("invalid type: {}, expected {}", describe_value(v), type_name));
}

// Call after the top-level value: only whitespace may follow it.
void JsonReader::finish() {
  skip_ws();
  if (pos_ < text_.size()) fail(JsonErrorKind::Syntax, "trailing characters");
}

std::string missing_field(std::string_view name) {
  return fmt::format("missing field `{}`", name);
}

// Opens the object at once; `type` is the wording for what was expected if something else stands
// there.
Members::Members(JsonReader& r, std::string_view type) : r_(r) {
  r_.begin_object(type);
}

bool Members::has(std::string_view key) const {
  return std::find(known_.begin(), known_.end(), key) != known_.end();
}

// Call once for each time a key is met, since a second call with the same key fails as a
// duplicate.
void Members::known(std::string_view key) {
  if (has(key)) r_.fail_data(fmt::format("duplicate field `{}`", key));
  known_.emplace_back(key);
}

// Meaningful only once the object has been read to its end, as a key may still come later.
void Members::require(std::string_view key) const {
  if (!has(key)) r_.fail_data(missing_field(key));
}

// Each word holds a key's position in its low bits and part of its hash in the rest. The bit width
// of the text's size has room for any position: 1000 bytes need 10 bits, a mask of 0x3FF.
KeyLog::KeyLog(const JsonReader& r)
    : r_(r), at_bits_(static_cast<int>(std::bit_width(r.text_.size()))) {
  at_mask_ = at_bits_ >= 64 ? ~uint64_t{0} : (uint64_t{1} << at_bits_) - 1;
}

// Call right after next_key, before another key is read, because the position is that of the last
// key seen.
void KeyLog::add(std::string_view key) {
  // A text of a few megabytes needs some 25 bits for where a key stands, which
  // leaves the hash enough that keys of one hash (read again below) stay rare.
  words_.push_back((std::hash<std::string_view>{}(key) & ~at_mask_) | r_.key_at_);
}

// Call once all keys are added. Among several repeated keys it reports the repeat that comes first
// in the text, whatever the order of the hashes.
void KeyLog::fail_on_repeat() {
  const size_t n = words_.size();
  if (n < 2) return;
  // Sorted by hash, 8 bits at a time, so that keys of one hash come side by side.
  // Each pass writes the whole of the other buffer, which is therefore left unset.
  auto spare = std::make_unique_for_overwrite<uint64_t[]>(n);
  uint64_t* from = words_.data();
  uint64_t* to = spare.get();
  // Starts above the position bits, so only the hash is sorted. With 10 position bits the shifts
  // run 10, 18, up to 58: seven passes, each keeping the order the earlier ones made.
  for (int shift = at_bits_; shift < 64; shift += 8) {
    std::array<size_t, 257> starts{};
    // Counts go one place up, so the running sum leaves in starts[d] the first slot for digit d.
    // Digits 2, 0, 2 give 0 the slot 0 and the two 2s the slots 1 and 2.
    for (size_t i = 0; i < n; ++i) ++starts[((from[i] >> shift) & 0xFF) + 1];
    for (size_t d = 0; d < 256; ++d) starts[d + 1] += starts[d];
    for (size_t i = 0; i < n; ++i) to[starts[(from[i] >> shift) & 0xFF]++] = from[i];
    // The newest order is now behind `from`, whichever buffer that is, and the code below reads
    // only that.
    std::swap(from, to);
  }
  const auto hash = [&](uint64_t w) { return w & ~at_mask_; };
  size_t first = SIZE_MAX;  // where the first key given again stands
  std::string first_key;
  for (size_t i = 0; i < n;) {
    size_t end = i + 1;
    while (end < n && hash(from[end]) == hash(from[i])) ++end;
    if (end - i > 1) {
      // Keys of one hash: the same key, or others that merely share it.
      std::vector<std::pair<std::string, size_t>> keys;
      for (size_t k = i; k < end; ++k) {
        const size_t at = from[k] & at_mask_;
        // Only words that share a hash have their keys read again, which settles whether the keys
        // are really the same.
        keys.emplace_back(r_.key_at(at), at);
      }
      // Sorts by key and then by position, so equal keys are neighbours in the order of the text.
      std::sort(keys.begin(), keys.end());
      for (size_t k = 1; k < keys.size(); ++k) {
        // The second of a key's places: the first where it was given again.
        const bool second =
            keys[k].first == keys[k - 1].first && (k < 2 || keys[k - 2].first != keys[k].first);
        // Keeps the earliest repeat over all groups: with keys a, b, b, a it names b, whose second
        // place comes before a's.
        if (second && keys[k].second < first) {
          first = keys[k].second;
          first_key = keys[k].first;
        }
      }
    }
    i = end;
  }
  if (first != SIZE_MAX) {
    // The error points just past the colon of the repeated key, where its value begins.
    r_.fail_at(r_.value_after_key(first), JsonErrorKind::Data,
               fmt::format("duplicate field `{}`", first_key));
  }
}

json::Ordered parse_json(std::string_view text) {
  JsonReader r(text);
  json::Ordered v = r.read_value();
  // Without this, "1 2" would read as 1 and the rest would be ignored.
  r.finish();
  return v;
}

// Returns at most `chars` characters of the text, without the whitespace outside strings, and
// stops scanning there. It checks no grammar, so malformed text works too: five characters of `{
// "a b": 1 }` are `{"a b`.
std::string compact_head(std::string_view text, size_t chars) {
  std::string out;
  size_t count = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) continue;
    // UTF-8 continuation bytes do not count, so the cut falls before the start of a character and
    // never inside one.
    const bool starts_char = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (starts_char && count++ == chars) break;
    out += c;
    if (c == '"') {
      in_string = !in_string;
    } else if (in_string && c == '\\' && i + 1 < text.size()) {
      // The escaped character is one character of the text: never a closing quote.
      if (count++ == chars) break;
      out += text[++i];
    }
  }
  return out;
}

}  // namespace zentrivo::json
