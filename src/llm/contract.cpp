#include "llm/contract.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <limits>

namespace zentrivo::llm {

namespace {

using Ordered = json::Ordered;
using Sorted = json::Sorted;

[[noreturn]] void fail_data(std::string description) {
  throw JsonError(JsonErrorKind::Data, std::move(description));
}

std::string read_text(const Ordered& v) {
  if (!v.is_string())
    fail_data(fmt::format("invalid type: {}, expected a string", describe_value(v)));
  return v.get<std::string>();
}

std::optional<uint64_t> read_uint(const Ordered& v, uint64_t max, std::string_view type_name) {
  if (v.is_null()) return std::nullopt;
  if (v.is_number_unsigned() && v.get<uint64_t>() <= max) return v.get<uint64_t>();
  // nlohmann counts unsigned values as integers too: out-of-range and negative
  // integers are a wrong value, everything else a wrong type.
  const char* what = v.is_number_integer() ? "value" : "type";
  fail_data(fmt::format("invalid {}: {}, expected {}", what, describe_value(v), type_name));
}

std::optional<std::string> read_optional_text(const Ordered& v) {
  if (v.is_null()) return std::nullopt;
  return read_text(v);
}

// A suggestion is never worth a finding: a list keeps its strings joined by line
// breaks, anything that is neither a string nor such a list is simply absent.
std::optional<std::string> read_suggestion(const Ordered& v) {
  if (v.is_string()) return v.get<std::string>();
  if (!v.is_array()) return std::nullopt;
  std::optional<std::string> out;
  for (const auto& e : v) {
    if (!e.is_string()) continue;
    if (out) {
      *out += '\n';
      *out += e.get_ref<const std::string&>();
    } else {
      out = e.get<std::string>();
    }
  }
  return out;
}

enum class Field { Severity, File, Line, Body, Confidence, Suggestion, ExistingCode, EndLine };
constexpr std::string_view kFieldNames[] = {
    "severity", "file", "line", "body", "confidence", "suggestion", "existing_code", "end_line"};

void read_field(Finding& f, Field field, const Ordered& v) {
  switch (field) {
    case Field::Severity:
      f.severity = read_text(v);
      break;
    case Field::File:
      f.file = read_text(v);
      break;
    case Field::Line:
      f.line = read_uint(v, std::numeric_limits<uint64_t>::max(), "u64");
      break;
    case Field::Body:
      f.body = read_text(v);
      break;
    case Field::Confidence: {
      auto c = read_uint(v, 255, "u8");
      f.confidence = c ? std::optional<uint8_t>(static_cast<uint8_t>(*c)) : std::nullopt;
      break;
    }
    case Field::Suggestion:
      f.suggestion = read_suggestion(v);
      break;
    case Field::ExistingCode:
      f.existing_code = read_optional_text(v);
      break;
    case Field::EndLine:
      f.end_line = read_uint(v, std::numeric_limits<uint64_t>::max(), "u64");
      break;
  }
}

std::string describe_element(const Ordered& v) {
  switch (v.type()) {
    case Ordered::value_t::null:
      return "null";
    case Ordered::value_t::boolean:
      return fmt::format("a bare {}", "bool");
    case Ordered::value_t::number_integer:
    case Ordered::value_t::number_unsigned:
    case Ordered::value_t::number_float:
      return fmt::format("a bare {}", "number");
    case Ordered::value_t::string:
      return fmt::format("a bare {}", "string");
    case Ordered::value_t::array:
      return fmt::format("an array of {}", v.size());
    default: {
      if (v.empty()) return "an empty object";
      std::vector<std::string> keys;
      for (const auto& [k, _] : v.items()) keys.push_back(k);
      std::sort(keys.begin(), keys.end());
      return fmt::format("keys [{}]", fmt::join(keys, ", "));
    }
  }
}

Sorted nullable(std::string_view type) {
  return Sorted::array({type, "null"});
}

Sorted uint_schema(std::string_view format) {
  return {{"type", nullable("integer")}, {"format", format}, {"minimum", 0}};
}

}  // namespace

// ---- Usage ---------------------------------------------------------------------

json::Ordered Usage::serialize() const {
  auto count = [](const std::optional<uint32_t>& c) { return c ? Ordered(*c) : Ordered(nullptr); };
  Ordered o = Ordered::object();
  o["prompt_tokens"] = count(prompt_tokens);
  o["completion_tokens"] = count(completion_tokens);
  o["total_tokens"] = count(total_tokens);
  return o;
}

std::optional<Usage> Usage::add(const std::optional<Usage>& a, const std::optional<Usage>& b) {
  if (!a) return b;
  if (!b) return a;
  auto sum = [](std::optional<uint32_t> x, std::optional<uint32_t> y) -> std::optional<uint32_t> {
    if (!x) return y;
    if (!y) return x;
    uint64_t s = uint64_t{*x} + uint64_t{*y};
    return static_cast<uint32_t>(std::min<uint64_t>(s, std::numeric_limits<uint32_t>::max()));
  };
  return Usage{sum(a->prompt_tokens, b->prompt_tokens),
               sum(a->completion_tokens, b->completion_tokens),
               sum(a->total_tokens, b->total_tokens)};
}

Usage Usage::read(JsonReader& r) {
  Usage u;
  json::Members m(r, "struct Usage");
  std::string key;
  while (m.next(key)) {
    std::optional<uint32_t>* slot = key == "prompt_tokens"       ? &u.prompt_tokens
                                    : key == "completion_tokens" ? &u.completion_tokens
                                    : key == "total_tokens"      ? &u.total_tokens
                                                                 : nullptr;
    if (!slot) {
      m.skip();
      continue;
    }
    m.known(key);
    auto v = r.read_optional_u64(std::numeric_limits<uint32_t>::max(), "u32");
    *slot = v ? std::optional<uint32_t>(static_cast<uint32_t>(*v)) : std::nullopt;
  }
  return u;
}

json::Sorted Usage::json_schema(bool describe_output) {
  Sorted s = {
      {"description", "Token accounting echoed back by OpenRouter."},
      {"type", "object"},
      {"properties",
       {{"prompt_tokens", uint_schema("uint32")},
        {"completion_tokens", uint_schema("uint32")},
        {"total_tokens", uint_schema("uint32")}}},
  };
  if (describe_output) s["required"] = {"prompt_tokens", "completion_tokens", "total_tokens"};
  return s;
}

// ---- Finding -------------------------------------------------------------------

json::Ordered Finding::serialize() const {
  Ordered o = Ordered::object();
  o["severity"] = severity;
  o["file"] = file;
  o["line"] = line ? Ordered(*line) : Ordered(nullptr);
  o["body"] = body;
  o["confidence"] = confidence ? Ordered(static_cast<uint64_t>(*confidence)) : Ordered(nullptr);
  if (suggestion) o["suggestion"] = *suggestion;
  if (existing_code) o["existing_code"] = *existing_code;
  if (end_line) o["end_line"] = *end_line;
  return o;
}

Finding Finding::from_json(const json::Ordered& v) {
  Finding f;
  if (v.is_object()) {
    bool has_body = false;
    for (const auto& [key, value] : v.items()) {
      for (size_t i = 0; i < std::size(kFieldNames); ++i) {
        if (key != kFieldNames[i]) continue;
        read_field(f, static_cast<Field>(i), value);
        has_body |= static_cast<Field>(i) == Field::Body;
      }
    }
    if (!has_body) fail_data(json::missing_field("body"));
    return f;
  }
  if (v.is_array()) {
    constexpr size_t kFields = std::size(kFieldNames);
    if (v.size() <= static_cast<size_t>(Field::Body)) {
      fail_data(fmt::format("invalid length {}, expected struct Finding with {} elements", v.size(),
                            kFields));
    }
    if (v.size() > kFields) {
      fail_data(fmt::format("invalid length {}, expected fewer elements in array", v.size()));
    }
    for (size_t i = 0; i < v.size(); ++i) read_field(f, static_cast<Field>(i), v[i]);
    return f;
  }
  fail_data(fmt::format("invalid type: {}, expected struct Finding", describe_value(v)));
}

json::Sorted Finding::json_schema(bool describe_output) {
  Sorted props = {
      {"severity", {{"type", "string"}, {"default", "MEDIUM"}}},
      {"file", {{"type", "string"}, {"default", ""}}},
      {"line", uint_schema("uint64")},
      {"body", {{"type", "string"}}},
      {"confidence", uint_schema("uint8")},
      {"suggestion", {{"type", nullable("string")}}},
      {"existing_code", {{"type", nullable("string")}}},
      {"end_line", uint_schema("uint64")},
  };
  props["line"]["default"] = nullptr;
  props["confidence"]["maximum"] = 255;
  props["confidence"]["default"] = nullptr;
  props["confidence"]["description"] =
      "Model's confidence (0–100) that this is a real, actionable issue a senior\n"
      "reviewer would flag. Absent on older responses; treated as full confidence.";
  props["suggestion"]["description"] =
      "Replacement text for the anchored line, ready to render as a committable\n"
      "suggestion — or `None` whenever the fix is not expressible as an exact\n"
      "line replacement, which is most of the time.\n"
      "\n"
      "Never load-bearing: `body` states the fix in prose either way, and the\n"
      "suggestion is dropped outright if it fails [`suggest::sanitize`].\n"
      "Absent on older responses and on every backend that does not know to\n"
      "produce it.";
  props["existing_code"]["description"] =
      "The code this finding is about, quoted verbatim from the diff's new side —\n"
      "one or more consecutive lines.\n"
      "\n"
      "When present it is the anchor, and `line` is only a hint: the review\n"
      "locates the excerpt in the file's hunks and overwrites `line` and\n"
      "`end_line` with where it actually is. Models quote code far more reliably\n"
      "than they count lines, so a line number derived from a quote can be\n"
      "checked, where one the model typed can only be trusted. Absent on older\n"
      "responses and when the finding is not about specific lines.";
  props["end_line"]["description"] =
      "Last line of a multi-line finding, inclusive; `line` is the first. `None`\n"
      "for a single-line finding. Set only from a resolved `existing_code`: a value\n"
      "the model sends itself is discarded, because nothing can check it.";
  Sorted s = {
      {"description",
       "One review finding from the model.\n"
       "\n"
       "Only `body` is required. `severity` and `file` are defaulted rather than\n"
       "demanded because a model that drops one field must not cost the whole review:\n"
       "an unlabelled severity becomes MEDIUM, and an empty `file` simply fails to\n"
       "anchor and folds into the summary."},
      {"type", "object"},
      {"properties", std::move(props)},
  };
  s["required"] = describe_output ? Sorted{"severity", "file", "line", "body", "confidence"}
                                  : Sorted::array({"body"});
  return s;
}

// ---- Review --------------------------------------------------------------------

json::Ordered Review::serialize() const {
  Ordered o = Ordered::object();
  o["summary"] = summary;
  o["recommendation"] = recommendation;
  Ordered list = Ordered::array();
  for (const auto& f : findings) list.push_back(f.serialize());
  o["findings"] = std::move(list);
  return o;
}

LenientFindings lenient_findings(const json::Ordered::array_t& items, bool log_warnings) {
  LenientFindings out;
  out.findings.reserve(items.size());
  for (const auto& item : items) {
    try {
      out.findings.push_back(Finding::from_json(item));
    } catch (const JsonError& e) {
      ++out.dropped;
      if (log_warnings) {
        spdlog::warn("dropping malformed finding ({}); it had {}", e.message(),
                     describe_element(item));
      }
    }
  }
  return out;
}

Review parse_review(std::string_view text) {
  JsonReader r(text);
  Review review;
  Ordered findings = Ordered::array();
  auto read_findings = [&] {
    findings = r.read_value();
    if (!findings.is_array()) {
      r.fail_data(fmt::format("invalid type: {}, expected a sequence", describe_value(findings)));
    }
  };
  if (r.peek() == '[') {
    r.begin_array("struct Review");
    for (size_t i = 0; i < 2; ++i) {
      if (!r.next_element()) {
        r.fail_data(fmt::format("invalid length {}, expected struct Review with 3 elements", i));
      }
      (i == 0 ? review.summary : review.recommendation) = r.read_string();
    }
    if (r.next_element()) {
      read_findings();
      // The list must end after three elements; a fourth is malformed text.
      if (r.next_element()) r.fail(JsonErrorKind::Syntax, "trailing characters");
    }
  } else {
    // Any member given twice fails, an ignored one too.
    json::Members m(r, "struct Review");
    std::string key;
    while (m.next(key)) {
      m.known(key);
      if (key == "summary") {
        review.summary = r.read_string();
      } else if (key == "recommendation") {
        review.recommendation = r.read_string();
      } else if (key == "findings") {
        read_findings();
      } else {
        m.skip();
      }
    }
    m.require("summary");
    m.require("recommendation");
  }
  r.finish();
  review.findings = lenient_findings(findings.get_ref<const Ordered::array_t&>()).findings;
  return review;
}

}  // namespace zentrivo::llm
