/*
 * Tests a tool registry, the JSON schema built from an argument record, and the reading of call
 * arguments against that record. A small echo tool turns the values it was given into one
 * comma-separated string, so a single string comparison shows what the reader handed over. The
 * argument tests pass JSON text to `call`, which ends either in the tool's `run` or in an error
 * whose display text is compared in full. Expected strings are exact, so a change to wording, key
 * order or number formatting in the library shows up here.
 */
#include "drevmoth/tools.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace drevmoth {
namespace {

// A typed tool over a record like the repository tools' ones, echoing what it read.
class EchoTool final : public TypedTool {
 public:
  explicit EchoTool(std::string name, ArgRecord record = read_record())
      : name_(std::move(name)), record_(std::move(record)) {}
  // In each field the first flag lets the value be null, the second adds `"default":null` to the
  // schema. The second also decides whether a positional array may stop early: `["a"]` is refused
  // for this record with invalid length 1, while `["x"]` is enough for the grep record.
  static ArgRecord read_record() {
    return {"ReadFileArgs",
            {{"path", ArgField::Type::Text, false, false, "Path."},
             {"start", ArgField::Type::Size, true, false, "Start."},
             {"end", ArgField::Type::Size, true, false, "End."}}};
  }
  static ArgRecord grep_record() {
    return {"GrepArgs",
            {{"pattern", ArgField::Type::Text, false, false, "Regex."},
             {"context", ArgField::Type::U32, true, true, "Lines."}}};
  }
  std::string name() const override { return name_; }
  std::string description() const override { return "echo " + name_; }
  const ArgRecord& record() const override { return record_; }
  // Values are fetched by their position in the record, not by name, so field 0 must be text and
  // the later ones numeric. An absent or null number prints as `-`: path "a" with start 2 and end
  // 9 gives `a,2,9`, path alone gives `a,-,-`.
  ToolResult run(const ArgValues& args) const override {
    std::string out = args.text(0);
    for (size_t i = 1; i < record_.fields.size(); ++i) {
      auto n = args.number(i);
      out += n ? "," + std::to_string(*n) : ",-";
    }
    return ToolOutput{out, false};
  }

 private:
  std::string name_;
  ArgRecord record_;
};

// Keeps order and duplicates, which the registry checks rely on.
std::vector<std::string> names(const std::vector<Json>& defs) {
  std::vector<std::string> out;
  for (const auto& d : defs) out.push_back(d["function"]["name"]);
  return out;
}

TEST(ToolRegistry, LookupOrderAndReplacement) {
  ToolRegistry empty;
  EXPECT_TRUE(empty.definitions().empty());
  auto [none, missing] = empty.definitions_for({"a", "b"});
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(missing, (std::vector<std::string>{"a", "b"}));

  ToolRegistry r;
  auto first = std::make_shared<EchoTool>("grep");
  std::weak_ptr<const Tool> first_weak = first;
  // The pointer must be moved in: a copy left in `first` would keep the tool alive and the
  // `expired` check below would fail even though the registry had let go of it.
  r.register_tool(std::move(first))
      .register_tool(std::make_shared<EchoTool>("grep"))
      .register_tool(std::make_shared<EchoTool>("b"))
      .register_tool(std::make_shared<EchoTool>("B"))
      .register_tool(std::make_shared<EchoTool>("a"));
  EXPECT_TRUE(first_weak.expired());  // replaced and released
  // Five registrations leave four definitions, sorted by byte value, so "B" (0x42) comes before
  // "a" (0x61).
  EXPECT_EQ(names(r.definitions()), (std::vector<std::string>{"B", "a", "b", "grep"}));
  EXPECT_EQ(r.get("Grep"), nullptr);
  EXPECT_NE(r.get("grep"), nullptr);
  // A name asked for twice is returned twice, and an unknown one goes to the second list without
  // disturbing the rest.
  auto [defs, unknown] = r.definitions_for({"b", "zz", "b"});
  EXPECT_EQ(names(defs), (std::vector<std::string>{"b", "b"}));
  EXPECT_EQ(unknown, std::vector<std::string>{"zz"});
}

TEST(ToolSchema, StripMetaAndDefinition) {
  // Only the top-level `$schema` and `title` go; the `title` nested under property `p` has to
  // survive.
  Json s{{"$schema", "x"},
         {"title", "T"},
         {"type", "object"},
         {"properties", {{"p", {{"title", "inner"}}}}}};
  EXPECT_EQ(strip_schema_meta(s),
            (Json{{"type", "object"}, {"properties", {{"p", {{"title", "inner"}}}}}}));
  // A schema that is not an object comes back unchanged.
  EXPECT_EQ(strip_schema_meta(Json(true)), Json(true));
  EXPECT_EQ(strip_schema_meta(Json::array({1})), Json::array({1}));

  EchoTool grep("grep", EchoTool::grep_record());
  EXPECT_EQ(grep.definition().dump(),
            R"({"function":{"description":"echo grep","name":"grep","parameters":{"properties":{)"
            R"("context":{"default":null,"description":"Lines.","format":"uint32","minimum":0,)"
            R"("type":["integer","null"]},"pattern":{"description":"Regex.","type":"string"}},)"
            R"("required":["pattern"],"type":"object"}},"type":"function"})");
  EchoTool read("read_file");
  EXPECT_EQ(read.parameters()["properties"]["start"].dump(),
            R"({"description":"Start.","format":"uint","minimum":0,"type":["integer","null"]})");
  EXPECT_EQ(read.parameters()["required"], Json::array({"path"}));
}

TEST(TypedTool, ArgumentReading) {
  EchoTool read("read_file");
  EchoTool grep("grep", EchoTool::grep_record());
  struct Case {
    // Held by reference, so the tools must be declared before the table and outlive it.
    const TypedTool& tool;
    Json args;
    std::string want;  // the output, or the InvalidArguments display text
  };
  // Null arguments read like an empty object. 4294967296 is 2^32, one past the largest u32, and
  // 3.0 is refused as a float although its value is whole. Unknown members such as `other` are
  // ignored, but surplus array elements are an error.
  const Case cases[] = {
      {grep, nullptr, "invalid arguments for `grep`: missing field `pattern`"},
      {grep, Json::object(), "invalid arguments for `grep`: missing field `pattern`"},
      {grep, {{"pattern", "x"}, {"context", nullptr}}, "x,-"},
      {grep, {{"pattern", "x"}, {"context", 3}}, "x,3"},
      {grep,
       {{"pattern", "x"}, {"context", "3"}},
       R"(invalid arguments for `grep`: invalid type: string "3", expected u32)"},
      {grep,
       {{"pattern", "x"}, {"context", -1}},
       "invalid arguments for `grep`: invalid value: integer `-1`, expected u32"},
      {grep,
       {{"pattern", "x"}, {"context", 4294967296}},
       "invalid arguments for `grep`: invalid value: integer `4294967296`, expected u32"},
      {grep,
       {{"pattern", "x"}, {"context", 3.0}},
       "invalid arguments for `grep`: invalid type: floating point `3.0`, expected u32"},
      // A member of the wrong type is reported before a missing field.
      {grep,
       {{"context", true}},
       "invalid arguments for `grep`: invalid type: boolean `true`, expected u32"},
      {grep,
       {{"pattern", Json::array()}},
       "invalid arguments for `grep`: invalid type: sequence, expected a string"},
      {grep, Json::array({"x"}), "x,-"},
      {grep, "x",
       R"(invalid arguments for `grep`: invalid type: string "x", expected struct GrepArgs)"},
      {grep, 5,
       "invalid arguments for `grep`: invalid type: integer `5`, expected struct GrepArgs"},
      {read, {{"path", "a"}, {"other", 1}}, "a,-,-"},
      {read, {{"path", "a"}, {"start", 2}, {"end", 9}}, "a,2,9"},
      {read, Json::array({"a"}),
       "invalid arguments for `read_file`: invalid length 1, expected struct ReadFileArgs with 3 "
       "elements"},
      {read, Json::array({"a", nullptr, nullptr}), "a,-,-"},
      {read, Json::array({"a", 1, 2, 3}),
       "invalid arguments for `read_file`: invalid length 4, expected fewer elements in array"},
      {read,
       {{"path", nullptr}},
       "invalid arguments for `read_file`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    // `call` takes text, so the value is serialized first; 3.0 is written as `3.0` and therefore
    // still reaches the reader as a float.
    ToolResult r = c.tool.call(c.args.dump());
    // `want` serves both outcomes. A wrong outcome still fails, because an echoed value does not
    // match an error text, nor the reverse.
    if (auto* out = std::get_if<ToolOutput>(&r)) {
      EXPECT_EQ(out->content, c.want);
    } else {
      const auto& err = std::get<ToolError>(r);
      EXPECT_EQ(err.kind, ToolError::Kind::InvalidArguments);
      EXPECT_EQ(err.display(), c.want);
    }
  }
  EXPECT_EQ(ToolError::unknown_tool("x").display(), "unknown tool `x`");
  EXPECT_EQ(ToolError::failed("x", "boom").display(), "`x` failed: boom");
}

// Arguments are read from their text as written: members in the byte order of their
// keys, whatever order they came in, a repeated one with its last value, and what
// the record does not hold read past without being kept.
TEST(TypedTool, ArgumentsReadFromTheirText) {
  EchoTool read("read_file");
  EchoTool grep("grep", EchoTool::grep_record());
  // Raw text is needed here because a `Json` value could not carry a repeated key or a truncated
  // document. In the first case both members have a wrong type, and `context` is the one reported
  // since it sorts before `pattern`. The truncated `{"path":` is 8 characters long, so the end of
  // input is reported at column 9.
  const std::tuple<const TypedTool&, std::string, std::string> cases[] = {
      {grep, R"({"pattern":[{}],"context":"3"})",
       R"(invalid arguments for `grep`: invalid type: string "3", expected u32)"},
      {grep, R"({"pattern":"a","pattern":"b"})", "b,-"},
      {grep, R"({"other":[{},[],{"x":[1]}],"pattern":"x"})", "x,-"},
      {grep, R"(["x",null,{},[],[{}]])",
       "invalid arguments for `grep`: invalid length 5, expected fewer elements in array"},
      {read, R"([{"path":"a"}])",
       "invalid arguments for `read_file`: invalid type: map, expected a string"},
      {read, " null ", "invalid arguments for `read_file`: missing field `path`"},
      {read, R"({"path":)",
       "invalid arguments for `read_file`: EOF while parsing a value at line 1 column 9"},
  };
  for (const auto& [tool, args, want] : cases) {
    SCOPED_TRACE(args);
    ToolResult r = tool.call(args);
    if (auto* out = std::get_if<ToolOutput>(&r)) {
      EXPECT_EQ(out->content, want);
    } else {
      // Only the display text is compared here, not the error kind.
      EXPECT_EQ(std::get<ToolError>(r).display(), want);
    }
  }
}

}  // namespace
}  // namespace drevmoth
