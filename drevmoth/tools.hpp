// The contract between the turn loop and the functions a model may call: the Tool
// interface, a call's output and error records, the registry that holds tools by
// name and lists their definitions, and the typed adapter that reads a call's JSON
// arguments into a declared record and describes that record as a JSON Schema.
// Implemented by the repository tools (src/agent/tools); used by loop_runner.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace drevmoth {

using Json = nlohmann::json;

struct ToolOutput {
  std::string content;  // what the model reads as the call's result
  bool is_error = false;
};

struct ToolError {
  enum class Kind { InvalidArguments, UnknownTool, Failed };
  Kind kind = Kind::Failed;
  std::string tool;
  std::string message;  // empty for UnknownTool

  static ToolError invalid_arguments(std::string tool, std::string message) {
    return {Kind::InvalidArguments, std::move(tool), std::move(message)};
  }
  static ToolError unknown_tool(std::string tool) {
    return {Kind::UnknownTool, std::move(tool), {}};
  }
  static ToolError failed(std::string tool, std::string message) {
    return {Kind::Failed, std::move(tool), std::move(message)};
  }
  // "invalid arguments for `{}`: {}", "unknown tool `{}`", "`{}` failed: {}".
  std::string display() const;
};

using ToolResult = std::variant<ToolOutput, ToolError>;

class Tool {
 public:
  virtual ~Tool() = default;
  virtual std::string name() const = 0;
  virtual std::string description() const = 0;
  // The JSON Schema of the arguments object, without "$schema" and "title".
  virtual Json parameters() const = 0;
  // {"type":"function","function":{"name","description","parameters"}}.
  virtual Json definition() const;
  // `arguments`: the call's arguments as JSON text, normally an object; well-formed and
  // nested no deeper than json::kMaxReadDepth ("{}" when the model sent none). It is
  // text the model wrote, up to the reply's size cap: a tool reads what it takes from
  // it with the streaming reader (core/json_reader) and skips the rest, so that a
  // million tiny values cost it their bytes, not a node each.
  virtual ToolResult call(std::string_view arguments) const = 0;
};

using ToolPtr = std::shared_ptr<const Tool>;

// Tools by exact name. Built once before a run, then shared read-only.
class ToolRegistry {
 public:
  // Stores `tool` under its name, replacing (and releasing) an earlier one.
  ToolRegistry& register_tool(ToolPtr tool);
  ToolPtr get(std::string_view name) const;
  // Every definition, ordered by name in byte order.
  std::vector<Json> definitions() const;
  // The definitions of `names` in the order given, and the names not registered.
  std::pair<std::vector<Json>, std::vector<std::string>> definitions_for(
      const std::vector<std::string>& names) const;

 private:
  std::unordered_map<std::string, ToolPtr> tools_;
};

// `schema` without its top-level "$schema" and "title"; non-objects unchanged.
Json strip_schema_meta(Json schema);

// ---- typed tools ------------------------------------------------------------------

// The declared fields of an argument record, in declaration order.
struct ArgField {
  enum class Type { Text, U32, Size };
  std::string name;
  Type type = Type::Text;
  bool optional = false;      // absent or null reads as none
  bool default_null = false;  // optional with a declared default of null
  std::string description;
};

struct ArgRecord {
  std::string name;  // the record's type name, e.g. "GrepArgs"
  std::vector<ArgField> fields;
};

// One read argument record: a value per field, in declaration order.
class ArgValues {
 public:
  explicit ArgValues(std::vector<std::optional<std::variant<std::string, uint64_t>>> v)
      : values_(std::move(v)) {}
  const std::string& text(size_t field) const { return std::get<std::string>(*values_.at(field)); }
  std::optional<uint64_t> number(size_t field) const {
    const auto& v = values_.at(field);
    return v ? std::optional(std::get<uint64_t>(*v)) : std::nullopt;
  }

 private:
  std::vector<std::optional<std::variant<std::string, uint64_t>>> values_;
};

// The argument record's JSON Schema (draft 2020-12, root form with "$schema" and
// "title"), before strip_schema_meta.
Json record_schema(const ArgRecord& record);
// Reads `arguments`, JSON text as Tool::call takes it (an object by field name, an
// array in field order, or null for an empty object), into the record; the reader's
// message on failure ("missing field `pattern`", "invalid type: string \"x\",
// expected u32", ...).
std::variant<ArgValues, std::string> read_args(const ArgRecord& record, std::string_view arguments);

// A tool written against a declared argument record: the adapter supplies the
// parameters, and reads each call's arguments before `run` sees them (unreadable
// arguments give InvalidArguments and `run` is not called).
class TypedTool : public Tool {
 public:
  virtual const ArgRecord& record() const = 0;
  virtual ToolResult run(const ArgValues& args) const = 0;

  Json parameters() const final;
  ToolResult call(std::string_view arguments) const final;
};

}  // namespace drevmoth
