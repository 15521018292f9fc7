// The review JSON contract: tolerant reading of findings, strict reading of the
// review object, fixed key order on writing, usage sums and the schemas.
#include <gtest/gtest.h>

#include <limits>

#include "llm/contract.hpp"
#include "platform/log.hpp"
#include "providers/types.hpp"

namespace zentrivo::llm {
namespace {

using json::Ordered;

Finding read_finding(std::string_view text) {
  JsonReader r(text);
  Finding f = Finding::read(r);
  r.finish();
  return f;
}

LenientFindings lenient(std::string_view text) {
  JsonReader r(text);
  LenientFindings got = lenient_findings(r);
  r.finish();
  return got;
}

TEST(LlmContract, FindingWithOnlyBodyTakesDefaults) {
  Finding f = read_finding(R"({"body":"b"})");
  Finding want;
  want.body = "b";
  EXPECT_EQ(f, want);
  EXPECT_EQ(f.severity, "MEDIUM");
}

TEST(LlmContract, FindingFieldsAcceptedAndRejected) {
  struct Case {
    const char* json;
    bool ok;
    const char* check;  // which field to look at when ok
  };
  const Case cases[] = {
      {R"({"body":"b","severity":null})", false, ""},
      {R"({"body":"b","file":null})", false, ""},
      {R"({"body":"b","severity":"high"})", true, "severity=high"},
      {R"({"body":"b","line":"42"})", false, ""},
      {R"({"body":"b","line":42.0})", false, ""},
      {R"({"body":"b","line":1e1})", false, ""},
      {R"({"body":"b","line":-1})", false, ""},
      {R"({"body":"b","line":true})", false, ""},
      {R"({"body":"b","line":[1]})", false, ""},
      {R"({"body":"b","line":0})", true, "line=0"},
      {R"({"body":"b","line":null})", true, "line=none"},
      {R"({"body":"b","line":18446744073709551615})", true, "line=max"},
      {R"({"body":"b","line":18446744073709551616})", false, ""},
      {R"({"body":"b","end_line":7})", true, "end_line=7"},
      {R"({"body":"b","end_line":"7"})", false, ""},
      {R"({"body":"b","confidence":150})", true, "confidence=150"},
      {R"({"body":"b","confidence":255})", true, "confidence=255"},
      {R"({"body":"b","confidence":256})", false, ""},
      {R"({"body":"b","confidence":300})", false, ""},
      {R"({"body":"b","confidence":-1})", false, ""},
      {R"({"body":"b","confidence":87.5})", false, ""},
      {R"({"body":"b","confidence":85.0})", false, ""},
      {R"({"body":"b","confidence":"85"})", false, ""},
      {R"({"body":"b","suggestion":["x",1,"y"]})", true, "suggestion=x\ny"},
      {R"({"body":"b","suggestion":[1,2]})", true, "suggestion=none"},
      {R"({"body":"b","suggestion":3})", true, "suggestion=none"},
      {R"({"body":"b","suggestion":{"a":1}})", true, "suggestion=none"},
      {R"({"body":"b","suggestion":null})", true, "suggestion=none"},
      {R"({"body":"b","existing_code":["x","y"]})", false, ""},
      {R"({"body":"b","existing_code":3})", false, ""},
      {R"({"body":"b","existing_code":null})", true, "existing_code=none"},
      {R"({"body":"b","existing_code":"let x"})", true, "existing_code=let x"},
      {R"({"body":"first","body":"second"})", true, "body=second"},
      {R"({"Body":"b"})", false, ""},
      {R"({"body":null})", false, ""},
      {R"({"body":"b","extra":{"deep":[1]}})", true, "body=b"},
      {R"(["HIGH","a.rs",12,"b"])", true, "line=12"},
      {R"(["HIGH","a.rs",12])", false, ""},
      {R"(["HIGH","a.rs",null,"b",90,"s","c",14])", true, "end_line=14"},
      {R"(["HIGH","a.rs",null,"b",90,"s","c",14,1])", false, ""},
      {R"(["HIGH","a.rs","12","b"])", false, ""},
      {R"("text")", false, ""},
      {R"(null)", false, ""},
      {R"(5)", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    if (!c.ok) {
      try {
        read_finding(c.json);
        ADD_FAILURE() << "expected a failure";
      } catch (const JsonError& e) {
        EXPECT_EQ(e.kind(), JsonErrorKind::Data);
      }
      continue;
    }
    Finding f = read_finding(c.json);
    std::string check = c.check;
    auto eq = check.find('=');
    std::string field = check.substr(0, eq), want = check.substr(eq + 1);
    auto opt_num = [](auto o) { return o ? std::to_string(*o) : std::string("none"); };
    auto opt_str = [](const std::optional<std::string>& o) { return o ? *o : "none"; };
    std::string got = field == "severity"        ? f.severity
                      : field == "line"          ? opt_num(f.line)
                      : field == "end_line"      ? opt_num(f.end_line)
                      : field == "confidence"    ? opt_num(f.confidence)
                      : field == "suggestion"    ? opt_str(f.suggestion)
                      : field == "existing_code" ? opt_str(f.existing_code)
                                                 : f.body;
    if (want == "max") want = std::to_string(std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(got, want);
  }
}

TEST(LlmContract, LenientFindingsDropsAndDescribes) {
  platform::log::Capture cap;
  auto got = lenient(R"([
    "just text", {"line": 3}, {}, {"body":"kept"}, ["HIGH","a.rs",3], null, true, 4.5,
    {"zeta":1,"body":null,"Alpha":2}
  ])");
  got.log_warnings();
  ASSERT_EQ(got.findings.size(), 1u);
  EXPECT_EQ(got.findings[0].body, "kept");
  EXPECT_EQ(got.dropped, 8u);
  auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 8u);
  const char* endings[] = {"it had a bare string",
                           "it had keys [line]",
                           "it had an empty object",
                           "it had an array of 3",
                           "it had null",
                           "it had a bare bool",
                           "it had a bare number",
                           "it had keys [Alpha, body, zeta]"};
  for (size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_EQ(lines[i].rfind("WARN dropping malformed finding (", 0), 0u);
    EXPECT_TRUE(lines[i].ends_with(std::string("); ") + endings[i]));
  }
  EXPECT_TRUE(cap.contains("(missing field `body`); it had keys [line]"));
}

TEST(LlmContract, LenientFindingsCanStayQuiet) {
  platform::log::Capture cap;
  auto got = lenient(R"([1, {"body":"x"}])");
  EXPECT_EQ(got.dropped, 1u);
  EXPECT_TRUE(cap.lines().empty());
}

TEST(LlmContract, ParseReviewTable) {
  struct Case {
    const char* text;
    int kind;  // -1 ok, else JsonErrorKind
    size_t findings;
  };
  constexpr int OK = -1, DATA = 0, EOF_ = 1, SYNTAX = 2;
  const Case cases[] = {
      {R"({"summary":"s","recommendation":"APPROVE"})", OK, 0},
      {" \n{\"summary\":\"s\",\"recommendation\":\"r\",\"findings\":[{\"body\":\"x\"},7]}\n ", OK,
       1},
      {R"({"summary":"s","recommendation":"r","other":{"a":[1,2]}})", OK, 0},
      {R"({"summary":"s","recommendation":"r","findings":null})", DATA, 0},
      {R"({"summary":"s","recommendation":"r","findings":{}})", DATA, 0},
      {R"({"summary":"s"})", DATA, 0},
      {R"({"recommendation":"r"})", DATA, 0},
      {R"({"summary":1,"recommendation":"r"})", DATA, 0},
      {R"({"summary":"a","summary":"b","recommendation":"r"})", DATA, 0},
      {R"({"summary":"s","recommendation":"r","x":1,"x":2})", DATA, 0},
      {R"("just a string")", DATA, 0},
      {R"(["s","r"])", OK, 0},
      {R"(["s","r",[{"body":"x"}]])", OK, 1},
      {R"(["s"])", DATA, 0},
      {R"([])", DATA, 0},
      {R"(["s","r",[],4])", SYNTAX, 0},
      {R"({"summary":"s","recommendation":"r"} {"x":1})", SYNTAX, 0},
      {R"({"summary":"s","recommendation":"r",})", SYNTAX, 0},
      {R"({"summary":"s" "recommendation":"r"})", SYNTAX, 0},
      {R"({"summary":"s","recommendation":"r","findings":[{"body":"x"},{"body":"y)", EOF_, 0},
      {R"({"summary":"s","recommendation":"r","findings":[{"body":"x"})", EOF_, 0},
      {R"({"summary":"s")", EOF_, 0},
      {R"({"summary":"s",)", EOF_, 0},
      {R"({"summary":)", EOF_, 0},
      {"", EOF_, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      Review r = parse_review(c.text);
      EXPECT_EQ(c.kind, OK);
      EXPECT_EQ(r.findings.size(), c.findings);
    } catch (const JsonError& e) {
      EXPECT_EQ(static_cast<int>(e.kind()), c.kind) << e.message();
      EXPECT_GT(e.line(), 0u) << e.message();
    }
  }
}

TEST(LlmContract, FindingSerializeKeyOrder) {
  Finding f;
  f.body = "b";
  f.samples = 3;  // never written
  EXPECT_EQ(json::compact(f.serialize()),
            R"({"severity":"MEDIUM","file":"","line":null,"body":"b","confidence":null})");
  f.line = 4;
  f.confidence = 90;
  f.suggestion = "x";
  f.existing_code = "y";
  f.end_line = 5;
  EXPECT_EQ(json::compact(f.serialize()),
            R"({"severity":"MEDIUM","file":"","line":4,"body":"b","confidence":90,)"
            R"("suggestion":"x","existing_code":"y","end_line":5})");
  // Writing and reading back gives the same finding (samples aside).
  f.samples.reset();
  EXPECT_EQ(read_finding(json::compact(f.serialize())), f);
}

TEST(LlmContract, ReviewSerializeKeyOrder) {
  Review r{"s", "APPROVE", {}};
  EXPECT_EQ(json::compact(r.serialize()),
            R"({"summary":"s","recommendation":"APPROVE","findings":[]})");
}

TEST(LlmContract, UsageSerializeAndAdd) {
  Usage only_total{std::nullopt, std::nullopt, 5};
  EXPECT_EQ(json::compact(only_total.serialize()),
            R"({"prompt_tokens":null,"completion_tokens":null,"total_tokens":5})");
  EXPECT_EQ(Usage::add(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(Usage::add(std::nullopt, only_total), only_total);
  EXPECT_EQ(Usage::add(only_total, std::nullopt), only_total);
  Usage a{4294967295u, 1, std::nullopt};
  Usage b{1, std::nullopt, std::nullopt};
  EXPECT_EQ(Usage::add(a, b), (Usage{4294967295u, 1, std::nullopt}));
  EXPECT_EQ(Usage::add(Usage{10, 20, 30}, Usage{1, 2, 3}), (Usage{11, 22, 33}));
}

TEST(LlmContract, UsageStrictReading) {
  struct Case {
    const char* json;
    bool ok;
  };
  const Case cases[] = {
      {R"({"prompt_tokens":1,"completion_tokens":null,"other":"x"})", true},
      {R"({"total_tokens":4294967295})", true},
      {R"({"total_tokens":4294967296})", false},
      {R"({"total_tokens":-1})", false},
      {R"({"total_tokens":1.5})", false},
      {R"({"total_tokens":"1"})", false},
      {R"({"total_tokens":1,"total_tokens":1})", false},
      {R"([1,2,3])", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    JsonReader r(c.json);
    if (c.ok) {
      EXPECT_NO_THROW(Usage::read(r));
    } else {
      EXPECT_THROW(Usage::read(r), JsonError);
    }
  }
}

TEST(LlmContract, Schemas) {
  auto f = Finding::json_schema();
  EXPECT_EQ(f["required"], json::Sorted::array({"body"}));
  EXPECT_EQ(f["properties"]["severity"]["default"], "MEDIUM");
  EXPECT_EQ(f["properties"]["line"],
            json::Sorted::parse(
                R"({"type":["integer","null"],"format":"uint64","minimum":0,"default":null})"));
  EXPECT_EQ(f["properties"]["confidence"]["maximum"], 255);
  EXPECT_EQ(f["properties"]["end_line"].count("default"), 0u);
  EXPECT_EQ(f["properties"]["body"], json::Sorted::parse(R"({"type":"string"})"));
  EXPECT_EQ(f["properties"].size(), 8u);
  EXPECT_EQ(Finding::json_schema(true)["required"],
            json::Sorted::parse(R"(["severity","file","line","body","confidence"])"));
  auto u = Usage::json_schema();
  EXPECT_EQ(u.count("required"), 0u);
  EXPECT_EQ(u["description"], "Token accounting echoed back by OpenRouter.");
  EXPECT_EQ(u["properties"]["total_tokens"],
            json::Sorted::parse(R"({"type":["integer","null"],"format":"uint32","minimum":0})"));
  EXPECT_EQ(Usage::json_schema(true)["required"].size(), 3u);
}

TEST(ProviderKind, ParseAndName) {
  for (auto k : {ProviderKind::GitHub, ProviderKind::Bitbucket, ProviderKind::GitLab}) {
    EXPECT_EQ(providers::parse_kind(providers::kind_name(k)), k);
  }
  EXPECT_EQ(providers::kind_name(ProviderKind::Bitbucket), "bitbucket");
  for (const char* bad : {"GitLab", " github", "", "gitea"}) {
    try {
      providers::parse_kind(bad);
      ADD_FAILURE() << bad;
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), std::string("Unknown provider \"") + bad +
                                 "\" (expected: github | bitbucket | gitlab)");
    }
  }
}

}  // namespace
}  // namespace zentrivo::llm
