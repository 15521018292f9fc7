// The strict JSON reader: generic values as the JSON library's own parse builds
// them, typed records member by member, and the kind and place of each failure.
#include "core/json_reader.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>

namespace zentrivo::json {
namespace {

// Reads any value the way a typed record reader does: objects member by member,
// lists element by element, strings as strings, anything else skipped.
void walk(JsonReader& r) {
  const char c = r.peek();
  if (c == '{') {
    r.begin_object("a map");
    std::string key;
    while (r.next_key(key)) walk(r);
  } else if (c == '[') {
    r.begin_array("a sequence");
    while (r.next_element()) walk(r);
  } else if (c == '"') {
    r.read_string();
  } else {
    r.skip_value();
  }
}

// How a text is read whole: the generic parse, the typed walk, or a typed object
// whose members are all kept or all skipped.
enum class Way { Generic, Typed, Kept, Skipped };
constexpr Way kWholeValue[] = {Way::Generic, Way::Typed};

std::string_view way_name(Way way) {
  constexpr std::string_view names[] = {"generic", "typed", "kept", "skipped"};
  return names[static_cast<size_t>(way)];
}

std::optional<JsonError> failure(std::string_view text, Way way) {
  try {
    if (way == Way::Generic) {
      parse_json(text);
      return std::nullopt;
    }
    JsonReader r(text);
    if (way == Way::Typed) {
      walk(r);
    } else {
      r.begin_object("a map");
      std::string key;
      while (r.next_key(key)) {
        if (way == Way::Kept) {
          r.read_value();
        } else {
          r.skip_value();
        }
      }
    }
    r.finish();
    return std::nullopt;
  } catch (const JsonError& e) {
    return e;
  }
}

std::string keys_of(const Ordered& v) {
  std::string out;
  for (const auto& [key, value] : v.items()) out += key + "=" + value.dump() + " ";
  return out;
}

TEST(JsonReader, ARepeatedKeyKeepsItsLastValueInItsFirstPlace) {
  std::string many = "{";
  for (int i = 0; i < 20; ++i) many += fmt::format("\"k{}\":{},", i, i);
  many += "\"k1\":\"again\",\"k19\":true}";
  const struct {
    std::string text, want;
  } cases[] = {
      {R"({"a":1,"b":2,"a":3})", "a=3 b=2 "},
      {R"({"a":{"x":1,"x":2},"a":[]})", "a=[] "},
      // past the members a scan looks through: the same rule through the index
      {many,
       "k0=0 k1=\"again\" k2=2 k3=3 k4=4 k5=5 k6=6 k7=7 k8=8 k9=9 k10=10 k11=11 k12=12 "
       "k13=13 k14=14 k15=15 k16=16 k17=17 k18=18 k19=true "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(keys_of(parse_json(c.text)), c.want);
  }
}

// An object from outside may hold as many members as its size cap allows; reading
// it must not cost the square of their number (a search per key took hours here).
TEST(JsonReader, AnObjectOfManyMembersIsReadInOnePass) {
  constexpr int kMembers = 400'000;
  std::string text = "{";
  for (int i = 0; i < kMembers; ++i) text += fmt::format("\"k{}\":{},", i, i);
  text += "\"k7\":\"last\"}";
  const Ordered v = parse_json(text);
  ASSERT_EQ(v.size(), static_cast<size_t>(kMembers));
  EXPECT_EQ(v.begin().key(), "k0");
  EXPECT_EQ(v.at("k7"), "last");
  EXPECT_EQ((--v.end()).key(), fmt::format("k{}", kMembers - 1));
}

// Nesting is bounded wherever a value sits, so hostile nesting cannot exhaust the
// stack; a member a record keeps and one it skips meet the limit where the
// generic parse does.
TEST(JsonReader, TooDeepANestingIsASyntaxFailureWhereverItIsRead) {
  const std::string limit = "recursion limit exceeded at line 1 column 133";
  const struct {
    size_t levels;
    std::string want;  // empty: read
  } cases[] = {{kMaxReadDepth - 1, ""}, {kMaxReadDepth, limit}, {100000, limit}};
  for (const auto& c : cases) {
    const std::string text =
        "{\"x\":" + std::string(c.levels, '[') + std::string(c.levels, ']') + "}";
    for (Way way : {Way::Generic, Way::Kept, Way::Skipped}) {
      SCOPED_TRACE(fmt::format("{} levels, {}", c.levels, way_name(way)));
      auto e = failure(text, way);
      if (c.want.empty()) {
        EXPECT_FALSE(e) << e->message();
        continue;
      }
      ASSERT_TRUE(e);
      EXPECT_EQ(e->kind(), JsonErrorKind::Syntax);
      EXPECT_EQ(e->message(), c.want);
    }
  }
}

// Every proper prefix of a valid text is a cut-off text, whatever token the cut
// falls in: that is what lets the salvage path recognise a truncated reply.
TEST(JsonReader, EveryPrefixOfAValueIsEndOfInput) {
  const std::string full =
      "{\n  \"summary\": \"Two \\\"issues\\\" \\u00e9 \\ud83d\\ude00\",\n  \"recommendation\": "
      "\"BLOCK\",\n"
      "  \"findings\": [\n    {\"severity\": \"HIGH\", \"line\": 12, \"confidence\": -0.5e-3,\n"
      "     \"body\": \"b\", \"ok\": true, \"no\": false, \"n\": null, \"x\": [1, {}, []]}\n  ]\n}";
  for (Way way : kWholeValue) {
    SCOPED_TRACE(way_name(way));
    ASSERT_FALSE(failure(full, way));
    for (size_t n = 0; n < full.size(); ++n) {
      SCOPED_TRACE(full.substr(0, n));
      auto e = failure(full.substr(0, n), way);
      ASSERT_TRUE(e) << "a prefix parsed";
      EXPECT_EQ(e->kind(), JsonErrorKind::Eof) << e->message();
    }
  }
}

// Whether a repair call can help rests on the kind: malformed text, or text cut
// off inside a token.
TEST(JsonReader, MalformedAndCutOffTokensAreTold) {
  const struct {
    std::string text;
    JsonErrorKind kind;
  } cases[] = {
      {R"("a\qb")", JsonErrorKind::Syntax}, {"\"a\nb\"", JsonErrorKind::Syntax},
      {"[01]", JsonErrorKind::Syntax},      {"[1e999]", JsonErrorKind::Syntax},
      {"[tru]", JsonErrorKind::Syntax},     {"[1.", JsonErrorKind::Eof},
      {"[tr", JsonErrorKind::Eof},          {R"("\ud83d)", JsonErrorKind::Eof},
  };
  for (const auto& c : cases) {
    for (Way way : kWholeValue) {
      SCOPED_TRACE(fmt::format("{} {}", c.text, way_name(way)));
      auto e = failure(c.text, way);
      ASSERT_TRUE(e);
      EXPECT_EQ(e->kind(), c.kind) << e->message();
      EXPECT_GT(e->line(), 0u) << e->message();
    }
  }
}

// A number beyond a double's range reads as the JSON library reads it: below the
// smallest it is zero of its sign, however it is spelt; above the largest it is
// refused, a negative exponent notwithstanding.
TEST(JsonReader, NumbersPastADoublesRangeReadAsTheLibraryReadsThem) {
  const std::string zeros(400, '0');
  const struct {
    std::string text;
    std::optional<double> want;  // nullopt: refused
  } cases[] = {
      {"0." + zeros + "1", 0.0},
      {"-0." + zeros + "1", -0.0},
      {"0." + zeros + "1e5", 0.0},
      {"0." + zeros + "1E+5", 0.0},
      {"0." + zeros + "1e+401", 1.0},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"1e-99999999999999999999999", 0.0},
      {"4.9e-324", 4.9e-324},
      {"1" + zeros, std::nullopt},
      {"1" + zeros + "e-10", std::nullopt},
      {"1" + zeros + ".5e-20", std::nullopt},
      {"0." + zeros + "1e800", std::nullopt},
      {"1e400", std::nullopt},
      {"-1e99999999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size() < 30
                     ? c.text
                     : c.text.substr(0, 8) + "..." + c.text.substr(c.text.size() - 8));
    for (Way way : {Way::Generic, Way::Skipped}) {
      SCOPED_TRACE(way_name(way));
      const std::string text = way == Way::Generic ? c.text : "{\"n\":" + c.text + "}";
      const std::optional<JsonError> e = failure(text, way);
      if (!c.want) {
        EXPECT_TRUE(e) << "read";
        if (!e) continue;
        EXPECT_EQ(e->kind(), JsonErrorKind::Syntax);
        EXPECT_TRUE(e->message().starts_with("number out of range")) << e->message();
        continue;
      }
      EXPECT_FALSE(e) << e->message();
      if (e) break;
    }
    if (!c.want || failure(c.text, Way::Generic)) continue;
    const Ordered v = parse_json(c.text);
    ASSERT_TRUE(v.is_number_float()) << v.dump();
    EXPECT_EQ(v.get<double>(), *c.want);
    EXPECT_EQ(std::signbit(v.get<double>()), std::signbit(*c.want));
  }
}

TEST(JsonReader, ErrorPositionsAreLineAndByteColumn) {
  for (Way way : kWholeValue) {
    SCOPED_TRACE(way_name(way));
    auto e = failure("{\n  \"summary\": \"é\" x", way);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->line(), 2u);
    EXPECT_EQ(e->column(), 19u);  // "é" is two bytes
    EXPECT_EQ(e->message(), "expected `,` or `}` at line 2 column 19");
  }
}

TEST(JsonReader, StringEscapesDecode) {
  const std::string_view text = R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")";
  const std::string want = "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80";
  JsonReader r(text);
  EXPECT_EQ(r.read_string(), want);
  EXPECT_EQ(parse_json(text), want);
}

// A record that knows `a` (required) and `b`; the outcome is what it read or how
// it failed.
std::string read_record(std::string_view text) {
  try {
    JsonReader r(text);
    Members m(r, "struct R");
    std::string got, key;
    while (m.next(key)) {
      if (key == "a" || key == "b") {
        m.known(key);
        got += key + "=" + r.read_string() + " ";
      } else {
        m.skip();
      }
    }
    m.require("a");
    r.finish();
    return got;
  } catch (const JsonError& e) {
    return e.message();
  }
}

TEST(JsonReader, AKnownMemberIsReadOnceAndARequiredOneMustBeThere) {
  const struct {
    std::string text, want;
  } cases[] = {
      {R"({"b":"2","x":1,"a":"1"})", "b=2 a=1 "},
      // unknown members are skipped, repeated or not
      {R"({"a":"1","x":[1],"x":{"y":2}})", "a=1 "},
      {R"({"a":"1","b":"2","a":"3"})", "duplicate field `a` at line 1 column 22"},
      {R"({"a":"1","b":"2","b":"2"})", "duplicate field `b` at line 1 column 22"},
      {R"({"b":"2"})", "missing field `a` at line 1 column 10"},
      {R"({"x":{"a":"1"}})", "missing field `a` at line 1 column 16"},
      {R"(["1"])", "invalid type: sequence, expected struct R at line 1 column 6"},
      {R"({"a":"1","x":[[[)", "EOF while parsing a list at line 1 column 17"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_record(c.text), c.want);
  }
}

// A record that counts many members finds a repeat wherever it stands, and only a
// repeat.
TEST(JsonReader, EveryMemberCountedOnceInALargeObject) {
  auto count_all = [](const std::string& text) -> std::string {
    try {
      JsonReader r(text);
      Members m(r, "a map");
      std::string key;
      while (m.next(key)) {
        m.known(key);
        m.skip();
      }
      return "ok";
    } catch (const JsonError& e) {
      return e.message();
    }
  };
  std::string many = "{";
  for (int i = 0; i < 40; ++i) many += fmt::format("\"k{}\":{},", i, i);
  const struct {
    std::string text, want;
  } cases[] = {
      {many + "\"k40\":0}", "ok"},
      {many + "\"k3\":0}",
       fmt::format("duplicate field `k3` at line 1 column {}", many.size() + 6)},
      {many + "\"k39\":0}",
       fmt::format("duplicate field `k39` at line 1 column {}", many.size() + 7)},
      // a key with a NUL in it is a key of its own
      {R"({"a\u0000b":1,"a":2,"b":3})", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(count_all(c.text), c.want);
  }
}

// An object whose every member is counted, however many it holds, fails on a repeated
// key as a check of each key in turn would: at the first key given again, past its
// colon, and before any failure later in the text, but not before one earlier.
TEST(JsonReader, EveryMemberOnceFailsOnTheFirstRepeatInTextOrder) {
  auto read_all = [](const std::string& text) -> std::string {
    try {
      JsonReader r(text);
      size_t members = 0;
      for_each_member_once(r, "struct R", [&](const std::string&) {
        ++members;
        r.skip_value();
      });
      r.finish();
      return fmt::format("{} members", members);
    } catch (const JsonError& e) {
      constexpr std::string_view kinds[] = {"data", "eof", "syntax"};
      return fmt::format("{}: {}", kinds[static_cast<int>(e.kind())], e.message());
    }
  };
  std::string many = "{";
  for (int i = 0; i < 40; ++i) many += fmt::format("\"k{}\":{},", i, i);
  const struct {
    std::string text, want;
  } cases[] = {
      {many + "\"k40\":0}", "41 members"},
      {many + "\"k3\":0}",
       fmt::format("data: duplicate field `k3` at line 1 column {}", many.size() + 6)},
      {many + "\"k39\":0}",
       fmt::format("data: duplicate field `k39` at line 1 column {}", many.size() + 7)},
      // the same key however it is spelt
      {R"({"k3":0,"k\u0033":1})", "data: duplicate field `k3` at line 1 column 19"},
      // a key with a NUL in it is a key of its own
      {R"({"a\u0000b":1,"a":2,"b":3})", "3 members"},
      // the second place of a key given three times
      {R"({"a":1,"a":2,"a":3})", "data: duplicate field `a` at line 1 column 12"},
      // of two keys given again, the one given again first
      {R"({"a":0,"b":0,"b":1,"a":1})", "data: duplicate field `b` at line 1 column 18"},
      {"{\n \"a\": 1,\n \"a\": 2\n}", "data: duplicate field `a` at line 3 column 6"},
      // a repeat before malformed or cut-off text, or a value of the wrong kind, wins
      {R"({"a":1,"b":2,"a":3,"c":})", "data: duplicate field `a` at line 1 column 18"},
      {R"({"a":1,"a":2,"b":)", "data: duplicate field `a` at line 1 column 12"},
      {R"({"a":1,"a":[1,)", "data: duplicate field `a` at line 1 column 12"},
      // what fails before the repeat is reported instead
      {R"({"a":1,"b":x,"a":3})", "syntax: expected value at line 1 column 12"},
      {R"({"a":1,"b":2)", "eof: EOF while parsing an object at line 1 column 13"},
      // nothing after the object is looked at until it has ended
      {R"({"a":1,"a":2} x)", "data: duplicate field `a` at line 1 column 12"},
      {"[]", "data: invalid type: sequence, expected struct R at line 1 column 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_all(c.text), c.want);
  }
}

TEST(JsonReader, TypedScalarsTakeTheirKindAndRefuseAnyOther) {
  auto opt = [](auto v) { return v ? fmt::format("{}", *v) : std::string("none"); };
  const std::function<std::string(JsonReader&)> as_bool = [](JsonReader& r) {
    return fmt::format("{}", r.read_bool());
  };
  const std::function<std::string(JsonReader&)> as_optional_bool = [&](JsonReader& r) {
    return opt(r.read_optional_bool());
  };
  const std::function<std::string(JsonReader&)> as_u64 = [](JsonReader& r) {
    return fmt::format("{}", r.read_u64());
  };
  // What is left after a null taken or not: a value still there is read whole.
  const std::function<std::string(JsonReader&)> null_taken = [](JsonReader& r) {
    const bool taken = r.take_null();
    return fmt::format("{} {}", taken, r.peek() == '\0' ? "" : describe_value(r.read_value()));
  };
  const struct {
    const std::function<std::string(JsonReader&)>& read;
    std::string text, want;
  } cases[] = {
      {as_bool, "true", "true"},
      {as_bool, " false ", "false"},
      {as_bool, "null", "invalid type: null, expected a boolean at line 1 column 5"},
      {as_bool, "1", "invalid type: integer `1`, expected a boolean at line 1 column 2"},
      {as_bool, R"("true")",
       "invalid type: string \"true\", expected a boolean at line 1 column 7"},
      {as_bool, "tru", "EOF while parsing a value at line 1 column 4"},
      {as_optional_bool, "null", "none"},
      {as_optional_bool, "false", "false"},
      {as_optional_bool, "[]", "invalid type: sequence, expected a boolean at line 1 column 3"},
      {as_u64, "18446744073709551615", "18446744073709551615"},
      {as_u64, "0", "0"},
      {as_u64, "null", "invalid type: null, expected u64 at line 1 column 5"},
      {as_u64, "-1", "invalid value: integer `-1`, expected u64 at line 1 column 3"},
      {as_u64, "18446744073709551616",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 21"},
      {as_u64, "1.5", "invalid type: floating point `1.5`, expected u64 at line 1 column 4"},
      {null_taken, " null ", "true "},
      {null_taken, "0", "false integer `0`"},
      {null_taken, R"("null")", "false string \"null\""},
      {null_taken, "nul", "EOF while parsing a value at line 1 column 4"},
      {null_taken, "nil", "expected ident at line 1 column 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string got;
    try {
      JsonReader r(c.text);
      got = c.read(r);
      r.finish();
    } catch (const JsonError& e) {
      got = e.message();
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST(JsonReader, CompactHeadDropsOnlyTheWhiteSpaceBetweenTokens) {
  const struct {
    std::string text;
    size_t chars;
    std::string want;
  } cases[] = {
      {" {\n \"a b\" : [ 1 ,\t2 ],\r\n\"c\":null } ", 300, R"({"a b":[1,2],"c":null})"},
      {R"({"q":"say \" } ","n":1})", 300, R"({"q":"say \" } ","n":1})"},
      {R"(["\\", "x"])", 300, R"(["\\","x"])"},
      {"{\"k\": \"\xC3\xA9\xC3\xA9\"}", 7, "{\"k\":\"\xC3\xA9"},
      {R"({"k": "ab"})", 0, ""},
      {"[1, 2, 3]", 4, "[1,2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(compact_head(c.text, c.chars), c.want);
  }
}

}  // namespace
}  // namespace zentrivo::json
