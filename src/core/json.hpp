// JSON conventions: declared records keep their declared key order (`Ordered`);
// generic documents (schemas, the settings JSON) sort keys by byte order (`Sorted`).
// Writing never throws on invalid UTF-8: bad bytes become U+FFFD.
#pragma once

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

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
// The bytes append_string adds for valid UTF-8 (quotes included), so a caller can
// reserve its whole output once.
size_t string_size(std::initializer_list<std::string_view> pieces);
void append_string(std::string& out, std::initializer_list<std::string_view> pieces);

// Parses text, throwing zentrivo::Error with the parser's message on failure.
Ordered parse_ordered(std::string_view text);

}  // namespace zentrivo::json
