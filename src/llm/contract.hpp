// The review JSON contract: the records in which a model's review travels through
// the whole program (Finding, Review, Usage, Completion, ModelReview), how they
// are read tolerantly from model output and written in a fixed key order, and
// their JSON Schemas. Read by the review engine, the code-host layer, the finding
// lifecycle, the MCP server and the run log; produced by the model backends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/json_reader.hpp"

namespace zentrivo::llm {

// The strict reader is the contract's own way of reading model output.
using json::describe_value;
using json::JsonError;
using json::JsonErrorKind;
using json::JsonReader;
using json::parse_json;

// Token accounting as the chat service reports it.
struct Usage {
  std::optional<uint32_t> prompt_tokens;
  std::optional<uint32_t> completion_tokens;
  std::optional<uint32_t> total_tokens;

  bool operator==(const Usage&) const = default;

  // All three keys, always, in declaration order; absent counts as null.
  json::Ordered serialize() const;
  // Count by count; absent + present = present; sums cap at 4294967295.
  static std::optional<Usage> add(const std::optional<Usage>& a, const std::optional<Usage>& b);
  // Strict reading from the reader's next value, which must be an object: each
  // count null or 0..4294967295, other keys skipped, a repeated count key fails.
  static Usage read(JsonReader& r);
  // Named "Usage". `describe_output` lists every property as required.
  static json::Sorted json_schema(bool describe_output = false);
  static constexpr std::string_view SCHEMA_NAME = "Usage";
};

// One review finding.
struct Finding {
  std::string severity = "MEDIUM";    // as the model sent it; not checked or re-cased
  std::string file;                   // new-side path; may be empty (fails to anchor)
  std::optional<uint64_t> line;       // new side, 1-based; not range-checked
  std::string body;                   // the only required field
  std::optional<uint8_t> confidence;  // documented 0..100; absent means full confidence
  std::optional<std::string> suggestion;
  std::optional<std::string> existing_code;
  std::optional<uint64_t> end_line;
  // Internal: how many review samples reported it. Never read from or written to
  // the review JSON; filled by the merge of samples.
  std::optional<uint32_t> samples;

  bool operator==(const Finding&) const = default;

  // Keys severity, file, line, body, confidence (line/confidence null when
  // absent), then suggestion, existing_code, end_line only when present.
  json::Ordered serialize() const;
  // The reader's next value: an object (by key; unknown keys skipped, a repeated
  // key keeps its last value) or a list (positional, 4 to 8 elements). Only what a
  // finding keeps is built; the rest is read as strictly and skipped. Throws
  // JsonError: Data when the value is no finding (the reader is then past it),
  // Syntax or Eof when the text is malformed.
  static Finding read(JsonReader& r);
  // Named "Finding". Only `body` is required unless `describe_output` is set.
  static json::Sorted json_schema(bool describe_output = false);
  static constexpr std::string_view SCHEMA_NAME = "Finding";
};

// The JSON object every review call must return.
struct Review {
  std::string summary;
  std::string recommendation;  // "BLOCK" | "APPROVE WITH CHANGES" | "APPROVE", unchecked
  std::vector<Finding> findings;

  bool operator==(const Review&) const = default;
  json::Ordered serialize() const;
};

// One plain completion.
struct Completion {
  std::string text;
  std::optional<std::string> model;
  std::optional<Usage> usage;
  bool operator==(const Completion&) const = default;
};

// What one review call yields.
struct ModelReview {
  Review review;
  std::string model;
  std::optional<Usage> usage;  // the whole call's usage, repair pass included
};

// The most findings kept from one list: far more than any review holds (the
// prompt asks for the top issues, and MAX_FINDINGS keeps 20 by default), while a
// reply of a million small findings would hold hundreds of megabytes.
inline constexpr size_t kMaxListedFindings = 1000;
// How many dropped findings a list's warnings describe one by one; the rest are
// counted in one line, so a reply of a million bad ones writes a few lines.
inline constexpr size_t kNamedMalformedFindings = 10;

struct LenientFindings {
  std::vector<Finding> findings;  // input order, dropped elements removed
  size_t dropped = 0;             // malformed elements and those past the cap
  // What the caller logs once the whole text has been read: "dropping malformed
  // finding (...); it had ..." for the first kNamedMalformedFindings malformed
  // elements, one line counting the other malformed ones, and one line for the
  // elements past kMaxListedFindings, which are read but not looked at.
  std::vector<std::string> warnings;

  // Each of `warnings` at WARN.
  void log_warnings() const;
};

// Reads the reader's next value, which must be a list (else a Data failure), each
// element as a Finding (Finding::read); a failing element is dropped and counted.
// Malformed text fails as it does for any value. Logs nothing.
LenientFindings lenient_findings(JsonReader& r);

// Reads a Review from text holding exactly one JSON value (white space around it
// allowed). Throws JsonError whose kind tells a cut-off text (Eof) from malformed
// text (Syntax) and well-formed text of the wrong shape (Data). A repeated
// top-level key fails; a malformed finding never does.
Review parse_review(std::string_view text);

}  // namespace zentrivo::llm
