// Strict JSON reading for what services send back: the review object and finding
// lists, chat-completions replies, code-host and OSV answers. Unlike a plain DOM
// parse it reports what kind of failure stopped it (cut-off text, malformed text,
// or well-formed text of the wrong shape) and where, which decides whether a repair
// call can help. Records are read member by member through `Members` (a member
// once, a required one present), an object whose every member counts through
// `for_each_member_once`, lists the sender sized through `read_list_each` (the first
// elements handed on as they are read) or `read_list_head` (kept). Used by the
// review contract, the chat client, the host clients, the OSV reader, the finding
// records and the tool loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace zentrivo::json {

// How deep a value from a service may nest: deep enough for any review or reply,
// shallow enough that hostile nesting cannot exhaust the stack. Readers that
// build a generic value instead check the text first (json::too_deep_at).
inline constexpr size_t kMaxReadDepth = 128;

enum class JsonErrorKind {
  Data,    // well-formed JSON that does not fit the expected record
  Eof,     // the text ended while a value was still open
  Syntax,  // any other malformed text
};

// A failed read. `message()` is the reader's description; when the failure has a
// position it ends in " at line L column C" (line 1-based, column 1-based in bytes
// within the line). Values read from an already parsed document have line 0.
class JsonError : public Error {
 public:
  JsonError(JsonErrorKind kind, std::string description, size_t line = 0, size_t column = 0);
  JsonErrorKind kind() const { return kind_; }
  size_t line() const { return line_; }
  size_t column() const { return column_; }

 private:
  JsonErrorKind kind_;
  size_t line_;
  size_t column_;
};

// How a value is named in type-mismatch messages: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_value(const json::Ordered& v);

// A cursor over one JSON text. Generic values come out as json::Ordered (numbers
// keep their kind: unsigned, negative integer, or floating point; a repeated key
// keeps its last value). Typed readers walk objects member by member so they can
// reject repeated keys and report positions. The text must outlive the reader.
class JsonReader {
 public:
  // `max_depth`: deeper values fail (a caller that has measured the text's depth
  // against a limit of its own may give that limit).
  explicit JsonReader(std::string_view text, size_t max_depth = kMaxReadDepth)
      : text_(text), max_depth_(static_cast<int>(max_depth)) {}

  // The next significant character without consuming it; '\0' at end of input.
  char peek();
  // Where the reader stands in its text: right after what it last read, or, after
  // peek(), at the next significant character. A value's text as written lies
  // between the offsets before and after reading it.
  size_t offset() const { return pos_; }

  json::Ordered read_value();
  // Reads one value as strictly as read_value but keeps nothing of it (for the
  // members a typed record ignores).
  void skip_value();
  // Reads one value as strictly as read_value, but a list or an object comes back
  // empty, of its kind: a reader that takes only a scalar there needs no more to
  // refuse it, and a reply of a million tiny members builds nothing.
  json::Ordered read_scalar();

  // Objects: call begin_object() (fails unless the next value is an object), then
  // next_key() until it returns false; after each key read the member's value.
  void begin_object(std::string_view expected);
  bool next_key(std::string& key);
  // Arrays: begin_array(), then next_element() before each element.
  void begin_array(std::string_view expected);
  bool next_element();

  // Typed scalars, failing with a data error on a value of another kind. The
  // optional forms take null as absent; the others refuse it like any other kind.
  std::string read_string();
  std::optional<std::string> read_optional_string();
  bool read_bool();
  std::optional<bool> read_optional_bool();
  uint64_t read_u64();
  std::optional<uint64_t> read_optional_u64(uint64_t max, std::string_view type_name);
  // True (and the null consumed) when the next value is null.
  bool take_null();

  // Only white space may follow the value.
  void finish();

  [[noreturn]] void fail(JsonErrorKind kind, std::string_view description) const;
  [[noreturn]] void fail_data(std::string_view description) const {
    fail(JsonErrorKind::Data, description);
  }
  [[noreturn]] void fail_eof(std::string_view what) const;

 private:
  friend class KeyLog;

  // fail() where the text's byte `at` stands.
  [[noreturn]] void fail_at(size_t at, JsonErrorKind kind, std::string_view description) const;
  // The key whose opening quote stands at `at` as next_key read it there, and where
  // its value starts (past the colon).
  std::string key_at(size_t at) const;
  size_t value_after_key(size_t at) const;

  void skip_ws();
  json::Ordered read_value_at(int depth);
  void skip_value_at(int depth);
  std::string read_string_body();  // after the opening quote
  json::Ordered read_number();
  void expect_word(std::string_view word);

  std::string_view text_;
  int max_depth_;
  size_t pos_ = 0;
  // Where the key next_key last read starts (its opening quote).
  size_t key_at_ = 0;
  // One entry per open typed container: true until its first member is read.
  std::vector<bool> first_;
};

// "missing field `name`": the failure of a record read without a member it needs.
std::string missing_field(std::string_view name);

// One object of a typed record, member by member. A member the record knows may
// appear once: a second value would silently replace the first. Failures carry the
// reader's position. For an object whose every member is counted, however many it
// holds, see for_each_member_once.
class Members {
 public:
  // Fails unless the next value is an object; `type` names the record ("struct Pr").
  Members(JsonReader& r, std::string_view type);
  // The next member's key; false after the last.
  bool next(std::string& key) { return r_.next_key(key); }
  // Before a known member's value is read: fails with "duplicate field `key`" when
  // it was read before.
  void known(std::string_view key);
  bool has(std::string_view key) const;
  // After the last member: fails with missing_field(key) unless it was known.
  void require(std::string_view key) const;
  // An unknown member's value, read as strictly and kept nowhere.
  void skip() { r_.skip_value(); }

 private:
  JsonReader& r_;
  // A record knows a few members, found by a scan without a node per key (host
  // answers hold thousands of objects). A scan of every member of an object from
  // outside would take the square of their number: for_each_member_once counts those.
  std::vector<std::string> known_;
};

// The keys of one object whose every member is counted, for the repeat check of
// for_each_member_once. An object from outside may hold millions of members: each
// key is one word here (its hash above where it stands in the text), and the check
// sorts the words in passes linear in their number and reads again only keys of
// one hash, where a set of the keys held some 70 bytes each and a search among them
// took time that grew faster than their number.
class KeyLog {
 public:
  explicit KeyLog(const JsonReader& r);
  // The key the reader's next_key read last.
  void add(std::string_view key);
  // Fails with "duplicate field `key`" where the first key that repeats an earlier
  // one stands (past its colon), if one does. Once: it sorts the log.
  void fail_on_repeat();

 private:
  const JsonReader& r_;
  int at_bits_;       // how many low bits of a word say where its key stands
  uint64_t at_mask_;  // those bits
  std::vector<uint64_t> words_;
};

// Reads the next value, which must be an object (`type` names what was expected),
// calling `member(key)` for each member; the call reads or skips the member's value.
// Any key given twice fails with "duplicate field `key`", as Members::known would
// fail at the second one, ignored members' keys too; the check runs when the
// object ends, or when reading it fails, so that a repeat still wins over any
// failure after it in the text.
template <class Member>
void for_each_member_once(JsonReader& r, std::string_view type, Member&& member) {
  r.begin_object(type);
  KeyLog keys(r);
  std::string key;
  try {
    while (r.next_key(key)) {
      keys.add(key);
      member(std::as_const(key));
    }
  } catch (...) {
    keys.fail_on_repeat();
    throw;
  }
  keys.fail_on_repeat();
}

// The elements a list reader kept, the first ones up to its limit, and how many
// elements the list held: a list from outside may hold millions where a few were
// asked for, and what was passed over still counts (a page that held more than its
// size is no short page).
template <class T>
struct ListHead : std::vector<T> {
  uint64_t held = 0;
};

// Reads a list with `read` for each element and hands the first `most` to `keep`
// as each is read; the rest are read as strictly and dropped, so a list of millions
// costs one element at a time and the same malformed element fails it wherever it
// stands. Gives how many elements the list held. A `keep` that decides there what
// of an element it needs holds no more of a long list than that.
template <class Read, class Keep>
uint64_t read_list_each(JsonReader& r, size_t most, Read&& read, Keep&& keep) {
  uint64_t held = 0;
  r.begin_array("a sequence");
  while (r.next_element()) {
    auto element = read(r);
    if (held < most) keep(std::move(element));
    ++held;
  }
  return held;
}

// read_list_each keeping the first `most` elements whole.
template <class Read>
auto read_list_head(JsonReader& r, size_t most, Read&& read) {
  ListHead<std::decay_t<std::invoke_result_t<Read&, JsonReader&>>> out;
  out.held = read_list_each(r, most, read, [&](auto&& e) { out.push_back(std::move(e)); });
  return out;
}

// Parses a whole text (white space around the value allowed) as a generic value.
json::Ordered parse_json(std::string_view text);

// The first `chars` characters (npos: all) of a JSON text without the white space
// between its tokens: a reply quoted in a message as compact JSON without being built
// whole, or a value kept byte for byte as written.
// `text` must be well-formed JSON in UTF-8; strings and numbers stay as written.
std::string compact_head(std::string_view text, size_t chars);

// Calls `member(key)` for each member of the next value when it is an object; the
// call reads or skips that member's value. Any other value is skipped. For a reader
// that takes an object from outside as it comes: nothing is refused, and a repeated
// member is met again, so the last one counts. Returns whether it was an object.
template <class Member>
bool for_each_member(JsonReader& r, Member&& member) {
  if (r.peek() != '{') {
    r.skip_value();
    return false;
  }
  r.begin_object("a map");
  std::string key;
  while (r.next_key(key)) member(std::as_const(key));
  return true;
}

}  // namespace zentrivo::json
