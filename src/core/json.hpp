// JSON conventions: declared records keep their declared key order (`Ordered`);
// generic documents (schemas, the settings JSON) sort keys by byte order (`Sorted`).
// Writing never throws on invalid UTF-8: bad bytes become U+FFFD.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentrivo::json {

using Ordered = nlohmann::ordered_json;
using Sorted = nlohmann::json;

std::string compact(const Ordered& v);
std::string compact(const Sorted& v);
// Two spaces per level.
std::string pretty(const Ordered& v);
std::string pretty(const Sorted& v);

// A 32-bit float as JSON the way its shortest decimal text reads (0.2, not
// 0.20000000298023224); null when not finite.
Ordered f32(float v);

// JSON Schema documents (draft 2020-12, definitions under "$defs").
inline constexpr const char* SCHEMA_DRAFT = "https://json-schema.org/draft/2020-12/schema";
// {"$ref": "#/$defs/<name>"}
Sorted schema_ref(std::string_view name);
// The root document: `schema` plus "$schema", "title" and, when not empty, "$defs".
Sorted root_schema(std::string_view title, Sorted schema, Sorted defs);

// Appends the JSON string literal of the concatenation of `pieces`, escaped byte
// for byte as `compact` writes it. Valid UTF-8 is escaped in place, piece by
// piece, without joining the pieces or building a JSON value.
void append_string(std::string& out, std::initializer_list<std::string_view> pieces);

// A JSON text of raw parts and string literals written out in buffers of any
// size, so a request body holding a whole diff never has to exist at once: the
// HTTP layer pulls it straight into its upload buffer. The exact size is known
// before the first byte is written. Parts are views: what they point to must
// outlive the writer.
class StreamedText {
 public:
  StreamedText() = default;
  // Parts may point into `owned_`: a copy would point into the original.
  StreamedText(const StreamedText&) = delete;
  StreamedText& operator=(const StreamedText&) = delete;
  StreamedText(StreamedText&&) = default;
  StreamedText& operator=(StreamedText&&) = default;

  void raw(std::string_view text);
  // The literal of the concatenation of `pieces`, as append_string writes it.
  void string(std::initializer_list<std::string_view> pieces);

  size_t size() const { return size_; }
  // Writes the next bytes (at most `room`) into `out`; 0 once all were written.
  size_t write(char* out, size_t room);
  // Starts over from the first byte.
  void rewind();
  // The whole text in one string (rewinds before and after).
  std::string str();

 private:
  struct Part {
    std::string_view text;
    bool escaped;
  };
  // Writes `text` from `at_` on, escaped, into `out`; returns the bytes written.
  size_t write_escaped(std::string_view text, char* out, size_t room);
  std::vector<Part> parts_;
  std::deque<std::string> owned_;  // replacement literals of invalid text; stable addresses
  size_t size_ = 0;
  size_t part_ = 0, at_ = 0;
  char pending_[6] = {};
  uint8_t pending_size_ = 0, pending_at_ = 0;
};

// Parses text, throwing zentrivo::Error with the parser's message on failure.
Ordered parse_ordered(std::string_view text);

// The 1-based byte position at which `text` opens an array or object nested deeper
// than `max_depth`, or 0. The JSON library copies, writes and frees values
// recursively, so a text from outside is measured before it becomes a value.
// Brackets inside strings do not count; the text need not be valid JSON.
size_t too_deep_at(std::string_view text, size_t max_depth);

}  // namespace zentrivo::json
