/*
 * Reads a model's reply text into a Review and writes Usage, Finding and Review out as JSON, with
 * schemas for the first two. parse_review walks the text once through a single JsonReader; the
 * findings list goes to lenient_findings, which hands elements to read_element, and that to
 * read_keyed or read_positional by their shape. Inside that list a wrong value costs only its own
 * element: the failure comes back in an ElementRead and turns into a warning. Malformed text
 * instead throws through all these levels and fails the whole read.
 */
#include "llm/contract.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
#include <set>

#include "core/text.hpp"

namespace zentrivo::llm {

namespace {

using Ordered = json::Ordered;
using Sorted = json::Sorted;

// Failure for a value that is well-formed JSON but of the wrong type or range. The field readers
// below throw it, and read_keyed and read_positional catch it, so that it drops one finding and
// not the list.
[[noreturn]] void fail_data(std::string description) {
  throw JsonError(JsonErrorKind::Data, std::move(description));
}

std::string read_text(const Ordered& v) {
  if (!v.is_string())
    fail_data(fmt::format("invalid type: {}, expected a string", describe_value(v)));
  return v.get<std::string>();
}

// Null reads as absent; `max` itself is still allowed. With max 255, 255 is read, 256 and -1 fail
// as "invalid value", and 1.5 or "12" fail as "invalid type".
std::optional<uint64_t> read_uint(const Ordered& v, uint64_t max, std::string_view type_name) {
  if (v.is_null()) return std::nullopt;
  if (v.is_number_unsigned() && v.get<uint64_t>() <= max) return v.get<uint64_t>();
  // nlohmann counts unsigned values as integers too: out-of-range and negative
  // integers are a wrong value, everything else a wrong type.
  const char* what = v.is_number_integer() ? "value" : "type";
  fail_data(fmt::format("invalid {}: {}, expected {}", what, describe_value(v), type_name));
}

// Null is the only tolerated non-string here: a number or a list fails and drops the finding,
// unlike read_suggestion, which turns it into an absent field.
std::optional<std::string> read_optional_text(const Ordered& v) {
  if (v.is_null()) return std::nullopt;
  return read_text(v);
}

// A suggestion is never worth a finding: a list keeps its strings joined by line
// breaks (read_field_value joins them), anything that is neither a string nor such a
// list is simply absent.
std::optional<std::string> read_suggestion(const Ordered& v) {
  if (v.is_string()) return v.get<std::string>();
  return std::nullopt;
}

// The order is shared with kFieldNames and with the positional form: read_keyed casts an index
// into the names to a Field, and read_positional casts an element's position. A field added or
// moved here must be added or moved there too.
enum class Field { Severity, File, Line, Body, Confidence, Suggestion, ExistingCode, EndLine };
constexpr std::string_view kFieldNames[] = {
    "severity", "file", "line", "body", "confidence", "suggestion", "existing_code", "end_line"};

// Stores one field by its own rule. The readers throw before the assignment happens, so a failed
// value leaves what `f` held before.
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
      // The cast loses nothing, because read_uint has already refused a value above 255.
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

// What an element of a findings list was, as much as a dropped one is described
// by: its kind, its number of elements, or its first keys in byte order.
struct Shape {
  // Keys named: enough to tell what the model meant, while an object of a million
  // members, or one key of megabytes, still makes one short line.
  static constexpr size_t kNamedKeys = 20;
  // Counted in characters, not bytes, so a clipped key does not end inside a multi-byte character.
  static constexpr size_t kKeyChars = 60;

  Ordered::value_t kind = Ordered::value_t::null;
  // Set for lists only; describe_element ignores it for the other kinds.
  size_t elements = 0;
  std::set<std::string> keys;  // the first kNamedKeys in byte order, each clipped
  bool more_keys = false;

  // Keeps the smallest kNamedKeys names seen so far, so memory stays bounded however many keys
  // come. Keys that agree in their first kKeyChars characters and are both clipped count as one.
  void add_key(std::string_view key) {
    const std::string_view head = text::take_chars(key, kKeyChars);
    std::string named(head);
    if (head.size() < key.size()) named += "\u2026";
    // With the set full, a name past the greatest one held can't be among the first 20, so it is
    // only noted in more_keys. A name equal to the greatest is a repeat and adds nothing.
    if (keys.size() == kNamedKeys && named >= *keys.rbegin()) {
      more_keys |= named != *keys.rbegin();
      return;
    }
    if (!keys.insert(std::move(named)).second) return;
    if (keys.size() > kNamedKeys) {
      // The new name sorted before the greatest, which now falls out. With "a" to "t" held, adding
      // "B" pushes out "t", since capitals come first in byte order.
      keys.erase(std::prev(keys.end()));
      more_keys = true;
    }
  }
};

// The wording completes the "it had ..." of the warning in lenient_findings, so each result has to
// read as a noun phrase.
std::string describe_element(const Shape& shape) {
  switch (shape.kind) {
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
      return fmt::format("an array of {}", shape.elements);
    default:
      if (shape.keys.empty()) return "an empty object";
      return fmt::format("keys [{}{}]", fmt::join(shape.keys, ", "),
                         shape.more_keys ? ", \u2026" : "");
  }
}

// A known field's value, built only as far as its rule reads it: a suggestion's list
// comes back as its strings joined by line breaks (null when it holds none), joined as
// they are read, so that a list of millions of empty strings costs the line breaks it
// keeps and not a node each; any other list or object is skipped and stands empty,
// which is all a type failure needs to name it.
Ordered read_field_value(JsonReader& r, Field field) {
  // Only a suggestion's list is opened up; a suggestion that is no list takes the same road as the
  // other fields.
  if (field != Field::Suggestion || r.peek() != '[') return r.read_scalar();
  std::optional<std::string> joined;
  r.begin_array("a sequence");
  while (r.next_element()) {
    if (r.peek() != '"') {
      r.skip_value();
    } else if (joined) {
      joined->append("\n").append(r.read_string());
    } else {
      joined = r.read_string();
    }
  }
  // ["a", 1, "b"] gives "a\nb", the number being skipped. [] and [1] give null, which
  // read_suggestion then reports as absent, whereas [""] gives an empty string that counts as
  // present.
  return joined ? Ordered(std::move(*joined)) : Ordered(nullptr);
}

constexpr size_t kFields = std::size(kFieldNames);

// One element of a findings list: the finding, or the data failure that drops it,
// and what the element was. Malformed text throws.
struct ElementRead {
  // Once read_element returns, exactly one of `finding` and `failure` is set; Finding::read and
  // lenient_findings use `failure` unchecked when there is no finding.
  std::optional<Finding> finding;
  std::optional<JsonError> failure;
  Shape shape;
};

// An object by key, as a parsed document would give it: a repeated key keeps its
// last value in its first place, so of several failing fields the one whose key
// came first is reported.
void read_keyed(JsonReader& r, ElementRead& out) {
  Finding f;
  // Rank of each known field by its first appearance, SIZE_MAX while it has not appeared. It
  // serves both to choose the failure to report and to tell whether "body" was given at all.
  std::array<size_t, kFields> first_at;
  first_at.fill(SIZE_MAX);
  std::array<std::optional<JsonError>, kFields> failed;
  size_t known = 0;
  r.begin_object("a map");
  std::string key;
  while (r.next_key(key)) {
    // Recorded before the name is looked up, so that unknown keys show in the warning too: they
    // often tell what the model wrote instead.
    out.shape.add_key(key);
    const auto* it = std::find(std::begin(kFieldNames), std::end(kFieldNames), key);
    if (it == std::end(kFieldNames)) {
      r.skip_value();
      continue;
    }
    const auto i = static_cast<size_t>(it - std::begin(kFieldNames));
    if (first_at[i] == SIZE_MAX) first_at[i] = known++;
    // Kept outside the try: an error the reader raises on malformed text must leave this function,
    // while only a bad value caught below is charged to the finding.
    const Ordered v = read_field_value(r, static_cast<Field>(i));
    try {
      read_field(f, static_cast<Field>(i), v);
      failed[i].reset();
    } catch (const JsonError& e) {
      failed[i] = e;
    }
  }
  out.shape.kind = Ordered::value_t::object;
  size_t first = kFields;
  // Takes the failed field whose key came first in the text, not first in the enum: {"body": 1,
  // "file": 2} reports body, although File has the lower index.
  for (size_t i = 0; i < kFields; ++i)
    if (failed[i] && (first == kFields || first_at[i] < first_at[first])) first = i;
  if (first < kFields) {
    out.failure = failed[first];
  } else if (first_at[static_cast<size_t>(Field::Body)] == SIZE_MAX) {
    // Reached only when "body" never appeared. A body of null did appear and has already failed as
    // a wrong type.
    out.failure = JsonError(JsonErrorKind::Data, json::missing_field("body"));
  } else {
    out.finding = std::move(f);
  }
}

// A list by position: severity, file, line, body, then the optional fields.
void read_positional(JsonReader& r, ElementRead& out) {
  Finding f;
  std::optional<JsonError> failed;
  size_t n = 0;
  r.begin_array("a sequence");
  while (r.next_element()) {
    // After the first failure the rest is skipped but still counted, since the length checks below
    // need the full count and take precedence over a field's failure.
    if (n < kFields && !failed) {
      const Ordered v = read_field_value(r, static_cast<Field>(n));
      try {
        read_field(f, static_cast<Field>(n), v);
      } catch (const JsonError& e) {
        failed = e;
      }
    } else {
      r.skip_value();
    }
    ++n;
  }
  out.shape.kind = Ordered::value_t::array;
  out.shape.elements = n;
  // Body has index 3, so a list needs at least four elements to reach it; four to eight are
  // accepted, and those left out stay absent.
  if (n <= static_cast<size_t>(Field::Body)) {
    out.failure = JsonError(
        JsonErrorKind::Data,
        fmt::format("invalid length {}, expected struct Finding with {} elements", n, kFields));
  } else if (n > kFields) {
    out.failure = JsonError(JsonErrorKind::Data,
                            fmt::format("invalid length {}, expected fewer elements in array", n));
  } else if (failed) {
    out.failure = std::move(failed);
  } else {
    out.finding = std::move(f);
  }
}

// Chooses the reading by the first character and consumes one whole element, good or bad, so the
// caller's loop can go on with the next.
ElementRead read_element(JsonReader& r) {
  ElementRead out;
  const char c = r.peek();
  if (c == '{') {
    read_keyed(r, out);
  } else if (c == '[') {
    read_positional(r, out);
  } else {
    const Ordered v = r.read_value();
    out.shape.kind = v.type();
    out.failure =
        JsonError(JsonErrorKind::Data,
                  fmt::format("invalid type: {}, expected struct Finding", describe_value(v)));
  }
  return out;
}

Sorted nullable(std::string_view type) {
  return Sorted::array({type, "null"});
}

// The type admits null because the counts and positions are optional; callers add a maximum or a
// default where the field has one.
Sorted uint_schema(std::string_view format) {
  return {{"type", nullable("integer")}, {"format", format}, {"minimum", 0}};
}

}  // namespace

// ---- Usage ---------------------------------------------------------------------

json::Ordered Usage::serialize() const {
  // An absent count is written as null rather than left out, so the three keys are present in any
  // output, as the output schema requires.
  auto count = [](const std::optional<uint32_t>& c) { return c ? Ordered(*c) : Ordered(nullptr); };
  Ordered o = Ordered::object();
  o["prompt_tokens"] = count(prompt_tokens);
  o["completion_tokens"] = count(completion_tokens);
  o["total_tokens"] = count(total_tokens);
  return o;
}

// An absent side means unknown, not zero: the other side is returned as it is, and the result is
// absent only when both are. The same holds for each count.
std::optional<Usage> Usage::add(const std::optional<Usage>& a, const std::optional<Usage>& b) {
  if (!a) return b;
  if (!b) return a;
  auto sum = [](std::optional<uint32_t> x, std::optional<uint32_t> y) -> std::optional<uint32_t> {
    if (!x) return y;
    if (!y) return x;
    // Added in 64 bits so the sum can't wrap before it is capped: 4294967290 + 10 gives
    // 4294967295.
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
    // The limit passed here is what lets the narrowing cast below keep the value.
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
  // Output always carries the three keys, so they are required there; on input any may be missing.
  if (describe_output) s["required"] = {"prompt_tokens", "completion_tokens", "total_tokens"};
  return s;
}

// ---- Finding -------------------------------------------------------------------

json::Ordered Finding::serialize() const {
  // Line and confidence are written even when absent, as null, while the last three fields are
  // left out. The required list in json_schema follows this split, so change both together.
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

// The strict counterpart of lenient_findings: a bad element throws its failure instead of being
// dropped with a warning.
Finding Finding::read(JsonReader& r) {
  ElementRead e = read_element(r);
  if (!e.finding) throw *e.failure;
  return std::move(*e.finding);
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
  // Output requires the keys serialize always writes, input only the body. The single name goes
  // through array() because a JSON value brace-initialised from one element may become that
  // element itself, depending on the compiler.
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

void LenientFindings::log_warnings() const {
  for (const auto& w : warnings) spdlog::warn("{}", w);
}

// Reads the list to its end whatever its elements hold. Warnings are gathered rather than logged,
// because the text after the list may still fail the read.
LenientFindings lenient_findings(JsonReader& r) {
  LenientFindings out;
  size_t malformed = 0, past_cap = 0;
  r.begin_array("a sequence");
  while (r.next_element()) {
    // The cap counts accepted findings only, so malformed ones use up no room. Once it is reached,
    // later elements are skipped without being judged and count as past the cap, even if they are
    // malformed.
    if (out.findings.size() == kMaxListedFindings) {
      r.skip_value();
      ++past_cap;
      continue;
    }
    ElementRead e = read_element(r);
    if (e.finding) {
      out.findings.push_back(std::move(*e.finding));
      continue;
    }
    // Only the first kNamedMalformedFindings get a line each; the rest share one line below, which
    // keeps the log short when a long list is all malformed.
    if (++malformed <= kNamedMalformedFindings) {
      out.warnings.push_back(fmt::format("dropping malformed finding ({}); it had {}",
                                         e.failure->message(), describe_element(e.shape)));
    }
  }
  if (malformed > kNamedMalformedFindings) {
    out.warnings.push_back(
        fmt::format("dropping {} more malformed findings (the first {} are named above)",
                    malformed - kNamedMalformedFindings, kNamedMalformedFindings));
  }
  if (past_cap > 0) {
    out.warnings.push_back(fmt::format("dropping {} findings past the first {} of the list, unread",
                                       past_cap, kMaxListedFindings));
  }
  out.dropped = malformed + past_cap;
  return out;
}

// Accepts an object by key or a list by position. Both need summary and recommendation, and in
// both the findings may be left out, which gives a review with none.
Review parse_review(std::string_view text) {
  JsonReader r(text);
  Review review;
  LenientFindings findings;
  if (r.peek() == '[') {
    r.begin_array("struct Review");
    for (size_t i = 0; i < 2; ++i) {
      if (!r.next_element()) {
        // Here `i` is the number of elements found: [] fails with length 0 and ["ok"] with length
        // 1.
        r.fail_data(fmt::format("invalid length {}, expected struct Review with 3 elements", i));
      }
      (i == 0 ? review.summary : review.recommendation) = r.read_string();
    }
    if (r.next_element()) {
      findings = lenient_findings(r);
      // The list must end after three elements; a fourth is malformed text.
      if (r.next_element()) r.fail(JsonErrorKind::Syntax, "trailing characters");
    }
  } else {
    // Any member given twice fails, an ignored one too.
    bool has_summary = false, has_recommendation = false;
    // Presence is tracked by flags and not by testing for empty text, since an empty summary still
    // counts as given.
    json::for_each_member_once(r, "struct Review", [&](const std::string& key) {
      if (key == "summary") {
        review.summary = r.read_string();
        has_summary = true;
      } else if (key == "recommendation") {
        review.recommendation = r.read_string();
        has_recommendation = true;
      } else if (key == "findings") {
        findings = lenient_findings(r);
      } else {
        r.skip_value();
      }
    });
    // Checked after the object has ended, because members may come in any order; when both are
    // missing, summary is the one reported.
    if (!has_summary) r.fail_data(json::missing_field("summary"));
    if (!has_recommendation) r.fail_data(json::missing_field("recommendation"));
  }
  r.finish();
  // Only a review that reads whole is reported on: a failed one may be repaired and
  // read again.
  findings.log_warnings();
  // Only the findings go into the review. The number dropped is not carried along, so the warnings
  // just logged are its only trace.
  review.findings = std::move(findings.findings);
  return review;
}

}  // namespace zentrivo::llm
