/*
 * Describes tools to a model and turns the arguments it sends back into typed values. One
 * ArgRecord serves both directions: the parameter schema is built from it and the arguments are
 * read by it, so a change to a field reaches both. TypedTool::call reads first and enters run only
 * with values that fit the record; arguments that do not fit come back as a ToolError value.
 * ToolRegistry holds the tools by name and gives out their definitions, either all in name order
 * or a chosen few in the order asked for.
 */
#include "drevmoth/tools.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/json_reader.hpp"

namespace drevmoth {

namespace {

constexpr const char* kSchemaDraft = "https://json-schema.org/draft/2020-12/schema";

using zentrivo::json::JsonReader;

using Value = std::variant<std::string, uint64_t>;

// How the argument reader names an unexpected JSON value.
std::string unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case Json::value_t::number_unsigned:
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", v.dump());
    case Json::value_t::number_float: {
      std::string f = v.dump();
      // Keeps a float recognisable in the message when its text has neither point nor exponent:
      // "5" would read as an integer, "5.0" does not.
      if (f.find_first_of(".eE") == std::string::npos) f += ".0";
      return fmt::format("floating point `{}`", f);
    }
    case Json::value_t::string:
      return "string " + v.dump();
    case Json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

std::string_view expected(ArgField::Type t) {
  switch (t) {
    case ArgField::Type::Text:
      return "a string";
    case ArgField::Type::U32:
      return "u32";
    case ArgField::Type::Size:
      return "usize";
  }
  return "";
}

// One field's value; none for a null optional; the reader's message on failure.
std::variant<std::optional<Value>, std::string> read_field(const ArgField& f, const Json& v) {
  // An empty optional is a success without a value, while the string alternative is a failure. A
  // null for a field that is not optional falls through to the type errors below, as "invalid
  // type: null, expected a string".
  if (v.is_null() && f.optional) return std::optional<Value>{};
  const auto want = expected(f.type);
  if (f.type == ArgField::Type::Text) {
    if (!v.is_string()) return fmt::format("invalid type: {}, expected {}", unexpected(v), want);
    return std::optional<Value>(v.get<std::string>());
  }
  // 4294967296 is thus refused for a U32 field and accepted for a Size field.
  const uint64_t max = f.type == ArgField::Type::U32 ? 0xFFFFFFFFull : UINT64_MAX;
  // Values built in code hold non-negative integers as signed; parsed ones as unsigned.
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0)) {
    const auto n = v.get<uint64_t>();
    if (n > max) return fmt::format("invalid value: {}, expected {}", unexpected(v), want);
    return std::optional<Value>(n);
  }
  // The wording separates the two cases: -1 has the right type but a bad value, while 1.0 is a
  // float and so the wrong type, whole number or not.
  if (v.is_number_integer())  // negative
    return fmt::format("invalid value: {}, expected {}", unexpected(v), want);
  return fmt::format("invalid type: {}, expected {}", unexpected(v), want);
}

Json field_schema(const ArgField& f) {
  Json s;
  const char* base = f.type == ArgField::Type::Text ? "string" : "integer";
  // An optional text field gets the type ["string", "null"], which tells the model that null is
  // allowed, in line with what read_field accepts.
  s["type"] = f.optional ? Json::array({base, "null"}) : Json(base);
  if (f.type != ArgField::Type::Text) {
    s["format"] = f.type == ArgField::Type::U32 ? "uint32" : "uint";
    s["minimum"] = 0;
  }
  s["description"] = f.description;
  // `default_null` is apart from `optional`: this one writes the default and lets a short argument
  // list end early, the other admits null and keeps the field out of "required".
  if (f.default_null) s["default"] = nullptr;
  return s;
}

}  // namespace

std::string ToolError::display() const {
  switch (kind) {
    case Kind::InvalidArguments:
      return fmt::format("invalid arguments for `{}`: {}", tool, message);
    case Kind::UnknownTool:
      return fmt::format("unknown tool `{}`", tool);
    case Kind::Failed:
      return fmt::format("`{}` failed: {}", tool, message);
  }
  return message;
}

Json Tool::definition() const {
  return Json{{"type", "function"},
              {"function",
               {{"name", name()}, {"description", description()}, {"parameters", parameters()}}}};
}

// A second tool of the same name replaces the first. The pointer must not be null, as its name is
// asked for at once, before the pointer is moved into the map.
ToolRegistry& ToolRegistry::register_tool(ToolPtr tool) {
  std::string name = tool->name();
  tools_[std::move(name)] = std::move(tool);
  return *this;
}

ToolPtr ToolRegistry::get(std::string_view name) const {
  auto it = tools_.find(std::string(name));
  return it == tools_.end() ? nullptr : it->second;
}

std::vector<Json> ToolRegistry::definitions() const {
  // Sorting makes the output the same from call to call whatever order the map iterates in.
  // Pointers to the entries spare copying them and hold because the map is not changed in between.
  std::vector<const std::pair<const std::string, ToolPtr>*> sorted;
  for (const auto& entry : tools_) sorted.push_back(&entry);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
  std::vector<Json> out;
  for (auto* entry : sorted) out.push_back(entry->second->definition());
  return out;
}

// The first list follows the order of `names`, and a name given twice yields its definition twice.
// Names without a tool go into the second list, for the caller to deal with.
std::pair<std::vector<Json>, std::vector<std::string>> ToolRegistry::definitions_for(
    const std::vector<std::string>& names) const {
  std::pair<std::vector<Json>, std::vector<std::string>> out;
  for (const auto& name : names) {
    if (auto tool = get(name)) {
      out.first.push_back(tool->definition());
    } else {
      out.second.push_back(name);
    }
  }
  return out;
}

Json strip_schema_meta(Json schema) {
  // Erasing by key throws on anything but an object, hence the test. Only the top level is
  // touched: an argument that happens to be called "title" sits under "properties" and stays.
  if (schema.is_object()) {
    schema.erase("$schema");
    schema.erase("title");
  }
  return schema;
}

Json record_schema(const ArgRecord& record) {
  Json properties = Json::object();
  // Made an array from the start, so that a record of optional fields alone gives [] and not null.
  Json required = Json::array();
  for (const auto& f : record.fields) {
    properties[f.name] = field_schema(f);
    if (!f.optional) required.push_back(f.name);
  }
  return Json{{"$schema", kSchemaDraft},
              {"title", record.name},
              {"type", "object"},
              {"properties", std::move(properties)},
              {"required", std::move(required)}};
}

// Takes an object, or a list with the values in field order. Results are placed by field index, so
// the order of record.fields is part of the contract with run(). Arguments that do not fit the
// record come back as a string, while a JsonError from the reader passes through to the caller.
std::variant<ArgValues, std::string> read_args(const ArgRecord& record,
                                               std::string_view arguments) {
  const size_t n = record.fields.size();
  std::vector<std::optional<Value>> values(n);
  JsonReader r(arguments);
  const char first = r.peek();
  if (first == '[') {
    r.begin_array("a sequence");
    for (size_t i = 0; i < n; ++i) {
      if (!r.next_element()) {
        // A list may stop early only if every field still to come defaults to null. With three
        // fields and one element, i is 1 and the second and third are tested; otherwise the
        // message says "invalid length 1" and names 3 elements.
        const bool rest_default =
            std::all_of(record.fields.begin() + static_cast<long>(i), record.fields.end(),
                        [](const ArgField& f) { return f.default_null; });
        if (rest_default) return ArgValues(std::move(values));
        return fmt::format("invalid length {}, expected struct {} with {} elements", i, record.name,
                           n);
      }
      auto got = read_field(record.fields[i], Json(r.read_scalar()));
      if (auto* err = std::get_if<std::string>(&got)) return *err;
      values[i] = std::get<std::optional<Value>>(std::move(got));
    }
    // Surplus elements are counted, not kept.
    size_t length = n;
    // Counting starts at n, as that many have been read: two fields and a list of five end with a
    // length of 5, which the message then reports.
    for (; r.next_element(); ++length) r.skip_value();
    if (length > n)
      return fmt::format("invalid length {}, expected fewer elements in array", length);
    return ArgValues(std::move(values));
  }
  // A first letter "n" is let through along with "{", which leaves a null to for_each_member.
  if (first != '{' && first != 'n')
    return fmt::format("invalid type: {}, expected struct {}", unexpected(Json(r.read_scalar())),
                       record.name);
  // Of an object only the record's members are kept, each as a scalar (a list or an
  // object there is refused by its kind alone); a repeated one keeps its last value.
  std::vector<std::optional<Json>> given(n);
  zentrivo::json::for_each_member(r, [&](const std::string& key) {
    auto field = std::find_if(record.fields.begin(), record.fields.end(),
                              [&](const ArgField& f) { return f.name == key; });
    if (field == record.fields.end()) {
      // A member the record does not know is passed over, not refused.
      r.skip_value();
    } else {
      given[static_cast<size_t>(field - record.fields.begin())] = Json(r.read_scalar());
    }
  });
  // Members are read in the byte order of their keys, whatever order they came in.
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  // With several bad values, the one reported depends on the names alone: if "b" and "a" are both
  // wrong, the message is about "a" even when "b" was written first.
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return record.fields[a].name < record.fields[b].name; });
  for (size_t i : order) {
    // Absent fields wait for the loop below, so a bad value is reported ahead of a missing one.
    if (!given[i]) continue;
    auto got = read_field(record.fields[i], *given[i]);
    if (auto* err = std::get_if<std::string>(&got)) return *err;
    values[i] = std::get<std::optional<Value>>(std::move(got));
  }
  // Missing fields are looked for in record order, not key order. An optional one that is absent
  // stays empty, just as if null had been given.
  for (size_t i = 0; i < n; ++i)
    if (!given[i] && !record.fields[i].optional)
      return zentrivo::json::missing_field(record.fields[i].name);
  return ArgValues(std::move(values));
}

Json TypedTool::parameters() const {
  return strip_schema_meta(record_schema(record()));
}

ToolResult TypedTool::call(std::string_view arguments) const {
  // Declared outside the try block so that run() can be called after it: a JsonError thrown by the
  // tool itself is then not mistaken for bad arguments.
  std::variant<ArgValues, std::string> read = std::string();
  try {
    read = read_args(record(), arguments);
  } catch (const zentrivo::json::JsonError& e) {
    read = e.message();  // the loop checks the text first; another caller may not
  }
  if (auto* err = std::get_if<std::string>(&read))
    return ToolError::invalid_arguments(name(), std::move(*err));
  return run(std::get<ArgValues>(read));
}

}  // namespace drevmoth
