/*
 * Builds chat-completion requests, sends them through the HTTP client and turns the model's reply
 * into a review. openrouter_review runs the whole path: it cuts the diff to the size limit, wraps
 * it in a user message, posts that in pieces, takes the JSON object out of the reply and parses
 * it. When the JSON has broken syntax, parse_review_with_repair asks the model once to mend it,
 * through a callback that leads back into chat_completion. Much of the text travels as views, so
 * the diff, the reply and the small request fields must outlive the calls that use them.
 */
#include "llm/chat.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "core/text.hpp"

namespace zentrivo::llm {

// clang-format off
const std::string_view REPAIR_SYSTEM_PROMPT = R"PROMPT(You repair malformed JSON. The user message is a JSON object that failed to parse. Return the SAME data as a single valid JSON object and nothing else — no markdown fences, no prose, no commentary.

Rules:
- Preserve every field and all text content EXACTLY as given. Do NOT summarize, shorten, reword, reorder, add, or drop anything.
- Fix syntax only: escape double quotes inside strings as \", escape raw newlines as \n, escape stray backslashes as \\, add missing commas, remove trailing commas.
- If the input is truncated mid-value, close the open string/array/object so the result parses, keeping everything already present.

Output only the JSON object.)PROMPT";

// Appended straight to a review's summary, so the two leading newlines matter: they set the notice
// apart as its own paragraph.
const std::string_view TRUNCATION_FOOTER = R"PROMPT(

⚠️ _The model's response was cut off mid-output. This review was salvaged from the part that arrived and is **incomplete** — any findings after the cut are missing. Re-run `/review` for a full pass._)PROMPT";

// The key names in this shape are a contract with the parsing side. count_severity_keys, for one,
// searches the raw reply for the quoted severity key, so renaming it here alone would make that
// count zero.
const std::string_view REVIEW_SYSTEM_PROMPT = R"PROMPT(You are an expert software engineer reviewing a pull request, given ONLY its unified diff.

Analyze for:
- Security vulnerabilities and missing protections (authz, input validation, injection, secrets)
- Correctness bugs, and anything that could cause data loss or unauthorized access
- Code quality / tech debt
- Production-readiness (error handling, logging, edge cases)
- Obvious convention violations

Return ONLY a JSON object — no markdown fences, no prose around it — with exactly this shape:
{
  "summary": "<1-2 sentence overall summary of the PR>",
  "recommendation": "BLOCK" | "APPROVE WITH CHANGES" | "APPROVE",
  "findings": [
    {
      "severity": "BLOCKING" | "HIGH" | "MEDIUM" | "LOW",
      "file": "<path EXACTLY as it appears in the diff, new side>",
      "line": <integer line number in the NEW version of the file, or null if not line-specific>,
      "existing_code": "<the line(s) this finding is about, copied verbatim from the diff's new side, or null>",
      "body": "<one sentence describing the problem, then ' Fix: ' and a concrete fix>",
      "confidence": <integer 0-100 — your confidence a senior reviewer would flag this>,
      "suggestion": "<replacement text for `line`, or null — see the suggestion rules>"
    }
  ]
}

Rules:
- `file` MUST match a path shown in the diff. `line` MUST be a line shown in the diff (an added or context line) on the new side — if you cannot pin an exact line, set `line` to null (it will be folded into the summary).
- `existing_code` is how the finding is placed: copy the exact line(s) it is about from the diff's new side (added or context lines, without the leading `+`), several consecutive lines if the problem spans them. It is matched against the diff, so copy rather than paraphrase; `line` is then only a hint. Use null when the finding is not about specific lines.
- Prioritize high-severity and security issues. Be specific and concise.
- Assign confidence honestly; reserve 90+ for clear correctness/security issues. Do NOT report style nits or speculative concerns.
- Do NOT invent problems. If the diff is clean, return "findings": [].
- Only judge what the diff shows; you cannot see the rest of the repo.

Output only the JSON object.)PROMPT";
// clang-format on

namespace {

constexpr size_t kErrorBodyChars = 500;  // error bodies without an `error` message
constexpr size_t kNearChars = 200;       // failure descriptions without a position
constexpr size_t kWindowChars = 90;      // each side of a failure spot
constexpr auto kConnectLimit = std::chrono::seconds(10);

std::string head(std::string_view s, size_t n) {
  return std::string(text::take_chars(s, n));
}

ChatRes::Message read_message(JsonReader& r) {
  ChatRes::Message msg;
  json::Members m(r, "struct ChoiceMsg");
  std::string key;
  while (m.next(key)) {
    if (key == "content") {
      m.known(key);
      msg.content = r.read_optional_string();
    } else {
      m.skip();
    }
  }
  return msg;
}

ChatRes::Choice read_choice(JsonReader& r) {
  ChatRes::Choice c;
  json::Members m(r, "struct Choice");
  std::string key;
  while (m.next(key)) {
    if (key == "message") {
      m.known(key);
      if (!r.take_null()) c.message = read_message(r);
    } else {
      m.skip();
    }
  }
  return c;
}

ChatRes::ApiErr read_api_err(JsonReader& r) {
  ChatRes::ApiErr e;
  json::Members m(r, "struct ApiErr");
  std::string key;
  while (m.next(key)) {
    if (key == "message") {
      m.known(key);
      e.message = r.read_optional_string();
    } else {
      m.skip();
    }
  }
  return e;
}

// Unset, empty and whitespace-only all count as blank, so a section heading is not written above
// nothing.
bool is_blank(const std::optional<std::string>& s) {
  return !s || text::trim(*s).empty();
}

}  // namespace

std::string header_safe(std::string_view s) {
  static constexpr std::string_view kFence = "UNTRUSTED_PR_TEXT";
  std::string out;
  out.reserve(s.size());
  // A single pass over the input that does not rescan its own output. Removing a marker cannot
  // form a new one from the text around it, because the replacement stays between the two halves.
  // Each CR and LF becomes its own space, so "a\r\nb" turns into "a", two spaces and "b", with the
  // byte count unchanged.
  for (size_t i = 0; i < s.size();) {
    if (s.compare(i, kFence.size(), kFence) == 0) {
      out += "[marker removed]";
      i += kFence.size();
      continue;
    }
    out += (s[i] == '\r' || s[i] == '\n') ? ' ' : s[i];
    ++i;
  }
  return out;
}

// ---- chat-completions client ---------------------------------------------------

ChatRes read_chat_res(std::string_view body) {
  JsonReader r(body);
  ChatRes res;
  json::Members m(r, "struct ChatRes");
  std::string key;
  while (m.next(key)) {
    if (key == "choices") {
      m.known(key);
      // A null leaves `choices` unset while [] gives an empty vector; the callers test for both
      // before they use front().
      if (r.take_null()) continue;
      std::vector<ChatRes::Choice> choices;
      r.begin_array("a sequence");
      while (r.next_element()) {
        ChatRes::Choice c = read_choice(r);
        // Later choices are still read, since the reader has to get past them, but only the first
        // is kept. A malformed later choice therefore fails the whole reply.
        if (choices.empty()) choices.push_back(std::move(c));
      }
      res.choices = std::move(choices);
    } else if (key == "usage") {
      m.known(key);
      if (!r.take_null()) res.usage = Usage::read(r);
    } else if (key == "error") {
      m.known(key);
      if (!r.take_null()) res.error = read_api_err(r);
    } else {
      m.skip();
    }
  }
  r.finish();
  return res;
}

std::string chat_request_body(const Config& config, std::string_view system,
                              std::string_view user) {
  return chat_request_body_in_pieces(config, system, {user});
}

namespace {
// The request body as a streamed text: the small fields through the JSON writer,
// the two messages, which hold the whole diff, escaped as they are written out.
// `fields` keeps the small fields' text, which the streamed text points into.
json::StreamedText chat_body_text(const Config& config, std::string_view system, TextPieces user,
                                  std::string& fields) {
  json::Ordered head = json::Ordered::object();
  head["model"] = config.model;
  head["max_tokens"] = config.max_tokens;
  head["temperature"] = json::f32(config.temperature);
  fields = json::compact(head);
  // Leaves the object open so that the messages can be added to it:
  // {"model":"m","max_tokens":100,"temperature":0.5} loses its last character, the next piece
  // begins with a comma, and the final piece supplies the brace taken away here.
  fields.pop_back();  // the closing brace
  json::StreamedText body;
  body.raw(fields);
  body.raw(R"(,"messages":[{"role":"system","content":)");
  body.string({system});
  body.raw(R"(},{"role":"user","content":)");
  body.string(user);
  // Closes the user message, the messages array and the outer object, in that order.
  body.raw("}]}");
  return body;
}
}  // namespace

std::string chat_request_body_in_pieces(const Config& config, std::string_view system,
                                        TextPieces user) {
  std::string fields;
  // The text is joined into an owned string before `fields`, which it points into, goes out of
  // scope.
  return chat_body_text(config, system, user, fields).str();
}

http::ClientOptions model_call_limits(const Config& config) {
  // Seconds beyond what a millisecond count can hold mean "no practical limit".
  constexpr uint64_t kMaxSecs = std::numeric_limits<int32_t>::max() / 1000;
  http::ClientOptions o;
  // The cap is 2147483647 / 1000 = 2147483 seconds, nearly 25 days, so a setting of 5000000
  // becomes 2147483 and its millisecond count still fits 32 bits. Zero passes through unchanged,
  // and a request reads it as no limit.
  o.timeout = std::chrono::seconds(std::min(config.timeout_secs, kMaxSecs));
  o.connect_timeout = kConnectLimit;
  return o;
}

ChatRes post_chat(const http::Client& client, const Config& config, std::string_view system,
                  std::string_view user) {
  return post_chat_in_pieces(client, config, system, {user});
}

ChatRes post_chat_in_pieces(const http::Client& client, const Config& config,
                            std::string_view system, TextPieces user) {
  // Settings are checked before the request is built, so a mistake in one is reported under the
  // setting's name and not as a failed transfer.
  config::require_env(config.openrouter_api_key, "OPENROUTER_API_KEY");
  http::check_base_url(config.llm_base_url, "LLM_BASE_URL");
  http::Request req =
      http::Request::post(http::endpoint_url(config.llm_base_url, "/chat/completions"));
  req.bearer(config.openrouter_api_key);
  req.header("HTTP-Referer", config.http_referer);
  req.header("X-Title", config.x_title);
  // The body is never held whole: with an unlimited budget it is as large as the
  // diff, which the caller already holds.
  std::string fields;
  // Shared because both callbacks below must move the same read position, and std::function needs
  // callables it can copy. The text points into `fields`, so `fields` has to stay alive until send
  // returns; a redirect may rewind and read it all again.
  auto text = std::make_shared<json::StreamedText>(chat_body_text(config, system, user, fields));
  req.json_body(http::BodyProducer{
      text->size(), [text](char* out, size_t room) { return text->write(out, room); },
      [text] { text->rewind(); }});
  // Set on the request itself, where they override the client's own limits, so this call keeps to
  // the configured timeout whichever client is passed in.
  auto limits = model_call_limits(config);
  req.timeout = limits.timeout;
  req.connect_timeout = limits.connect_timeout;
  req.max_body_bytes = kMaxChatReplyBytes;

  http::Response resp = client.send(req);
  // Invalid UTF-8 has been replaced here, so the parser and the error texts that quote the body
  // work on valid text.
  const std::string body = resp.text();
  const std::string status = http::status_text(resp.status);
  ChatRes res;
  try {
    res = read_chat_res(body);
  } catch (const JsonError& e) {
    // The body is parsed before the status is judged. A gateway's HTML page sent with 502 thus
    // ends here, with the status and the start of the page in the message, while a JSON error body
    // goes on to the check below.
    throw Error(fmt::format("OpenRouter {}: non-JSON response ({}): {}", status, e.message(),
                            head(body, text::kQuoteChars)));
  }
  // An `error` object counts as a failure even under a 200 status. Its message is preferred;
  // without one, the start of the body is quoted.
  if (!resp.success() || res.error) {
    std::string message =
        res.error && res.error->message ? *res.error->message : head(body, kErrorBodyChars);
    throw Error(fmt::format("OpenRouter {}: {}", status, message));
  }
  return res;
}

Completion chat_completion(const http::Client& client, const Config& config,
                           std::string_view system, std::string_view user) {
  ChatRes res = post_chat(client, config, system, user);
  std::string_view content;
  // Each level may be absent in a reply that still parsed. `content` stays empty in that case, so
  // a missing message and a whitespace-only one end in the same error.
  if (res.choices && !res.choices->empty() && res.choices->front().message &&
      res.choices->front().message->content) {
    content = text::trim(*res.choices->front().message->content);
  }
  if (content.empty()) throw Error("OpenRouter returned an empty response.");
  // The text is copied because `content` points into `res`, which ends with this function. The
  // model named is the one asked for in the config, not one read from the reply.
  return Completion{std::string(content), config.model, res.usage};
}

std::string complete(const http::Client& client, const Config& config, std::string_view system,
                     std::string_view user) {
  return chat_completion(client, config, system, user).text;
}

// ---- parsing model text into a review ------------------------------------------

namespace {
std::optional<std::string_view> extract_between(std::string_view text, char open, char close) {
  // Runs from the first opening character to the last closing one, without matching pairs, which
  // drops fences and prose on both sides: "Here: {"a":{}} done" gives {"a":{}}. A reply cut off
  // after an inner object, such as {"a":[{"b":1},{"c", gives {"a":[{"b":1}, which still fails to
  // parse as unfinished JSON. A closing character found only before the opening one gives nullopt.
  size_t first = text.find(open);
  if (first == std::string_view::npos) return std::nullopt;
  size_t last = text.rfind(close);
  if (last == std::string_view::npos || last < first) return std::nullopt;
  return text.substr(first, last - first + 1);
}
}  // namespace

std::optional<std::string_view> extract_json_object(std::string_view text) {
  return extract_between(text, '{', '}');
}

std::optional<std::string_view> extract_json_array(std::string_view text) {
  return extract_between(text, '[', ']');
}

std::string describe_json_error(const JsonError& failure, std::string_view text) {
  auto near_text = [&] { return fmt::format("near: {}", head(text, kNearChars)); };
  if (failure.line() == 0) return near_text();
  // Find the failure's line without splitting the whole text; a final "\n" does
  // not open a further line.
  size_t start = 0;
  for (size_t n = 1; n < failure.line(); ++n) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos || nl + 1 == text.size()) return near_text();
    start = nl + 1;
  }
  if (start >= text.size() && failure.line() > 1) return near_text();
  std::string_view line = text.substr(start);
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

  // The column is a 1-based byte position; column 0 is taken as the line's start and one past the
  // end is clamped. The loop after it steps back from the middle of a UTF-8 character to its first
  // byte: for a two-byte character at the line's start, column 2 gives b = 1, then 0. Without
  // that, the cuts below could split a character.
  size_t b = std::min(failure.column() > 0 ? failure.column() - 1 : 0, line.size());
  while (b > 0 && b < line.size() && (static_cast<unsigned char>(line[b]) & 0xC0) == 0x80) --b;
  // From here the window is measured in characters: `e` stand before the failure and `n` are in
  // the whole line. With e = 200 and n = 250 it runs from 110 to 250, with an ellipsis in front,
  // as 200 > 90, and none behind, as 290 is not below 250.
  const size_t e = text::char_count(line.substr(0, b));
  const size_t n = e + text::char_count(line.substr(b));
  const size_t from = e > kWindowChars ? e - kWindowChars : 0;
  const size_t to = std::min(e + kWindowChars, n);
  const size_t from_byte = text::byte_offset_of_char(line, from);
  // Counted onward from `b`, so the front of the line is not walked again. `to` is at least `e`,
  // because `n` is, so the subtraction cannot wrap.
  const size_t to_byte = b + text::byte_offset_of_char(line.substr(b), to - e);
  return fmt::format("at line {} column {}: {}{}{}", failure.line(), failure.column(),
                     e > kWindowChars ? "…" : "", line.substr(from_byte, to_byte - from_byte),
                     e + kWindowChars < n ? "…" : "");
}

size_t count_severity_keys(std::string_view text) {
  static constexpr std::string_view kKey = "\"severity\"";
  size_t count = 0;
  // Each search resumes after the last hit. A mention inside a string with its quotes properly
  // escaped does not match, since a backslash stands before the closing quote; one with bare
  // quotes does, which is why the result is only an estimate.
  for (size_t at = text.find(kKey); at != std::string_view::npos;
       at = text.find(kKey, at + kKey.size())) {
    ++count;
  }
  return count;
}

ParsedReview parse_review_with_repair(std::string_view label, std::string_view candidate,
                                      const RepairCall& repair) {
  // Holds the first failure beyond its catch block: its kind decides later whether a repair is
  // tried and how the result is reported, and its message goes into every later error.
  std::optional<JsonError> first;
  try {
    return ParsedReview{parse_review(candidate), std::nullopt};
  } catch (const JsonError& e) {
    first = e;
  }
  const JsonError& f = *first;
  const std::string d = describe_json_error(f, candidate);
  // A Data failure is about what the JSON holds, not its syntax. The repair prompt demands that
  // all content stay as it is, so a second model call would be paid for in vain.
  if (f.kind() == JsonErrorKind::Data) {
    throw Error(fmt::format(
        "could not parse review JSON ({}) {}; not a syntax error, so the repair pass would not "
        "have helped",
        f.message(), d));
  }
  spdlog::warn("{}: review JSON did not parse ({}) {}; asking the model to repair it", label,
               f.message(), d);

  Completion fixed;
  try {
    fixed = repair(REPAIR_SYSTEM_PROMPT, candidate);
  } catch (...) {
    // Catches whatever the callback throws, a transport failure included, and adds the parse
    // failure that led to the call, so the reader sees both causes.
    rethrow_with_context(fmt::format(
        "could not parse review JSON ({}) {}; the repair pass could not run", f.message(), d));
  }
  // The repaired reply goes through the same extraction as a first reply, since the model may add
  // fences or prose despite the prompt.
  auto object = extract_json_object(fixed.text);
  if (!object) {
    throw Error(fmt::format(
        "could not parse review JSON ({}) {}; the repair pass returned no JSON object: {}",
        f.message(), d, head(fixed.text, text::kQuoteChars)));
  }
  Review review;
  try {
    // There is no second repair: if this parse fails too, the error describes both failures, each
    // against the text it occurred in.
    review = parse_review(*object);
  } catch (const JsonError& g) {
    throw Error(
        fmt::format("could not parse review JSON ({}) {}; the repair pass also failed ({}) {}",
                    f.message(), d, g.message(), describe_json_error(g, *object)));
  }

  const std::string tokens = fixed.usage && fixed.usage->total_tokens
                                 ? fmt::format("Some({})", *fixed.usage->total_tokens)
                                 : std::string("None");
  const std::string model = fixed.model ? *fixed.model : std::string("an unreported model");
  // The first failure's kind is tested, not the repaired text, which looks complete either way.
  // For cut-off input the summary gets the footer, so the review's readers learn of the gap as
  // well as the log, and the finding counts are not compared.
  if (f.kind() == JsonErrorKind::Eof) {
    spdlog::warn(
        "{}: review JSON was TRUNCATED, not just malformed — salvaged {} finding(s) from what "
        "arrived, anything after the cut is lost ({} extra token(s) on {})",
        label, review.findings.size(), tokens, model);
    review.summary += TRUNCATION_FOOTER;
  } else {
    spdlog::info("{}: repaired the review JSON using {} extra token(s) on {}", label, tokens,
                 model);
    // The original text cannot be parsed, so its findings are estimated from the severity keys.
    // Three keys against two parsed findings logs a warning, but the review is still returned.
    const size_t before = count_severity_keys(candidate);
    const size_t after = review.findings.size();
    if (before != after) {
      spdlog::warn(
          "{}: the repair pass changed the finding count — {} before, {} after. Two things do "
          "this: the repair model dropped or invented one despite being told to preserve "
          "content, or lenient_findings discarded one that would not deserialize. The "
          "before-count is a heuristic over unparseable text, so treat a small divergence as a "
          "prompt to go read the review, not as proof.",
          label, before, after);
    }
  }
  // The repair call's usage goes back separately for the caller to add to that of the first call;
  // the path that needed no repair returns nullopt for it.
  return ParsedReview{std::move(review), fixed.usage};
}

// ---- review user message and plain review call ---------------------------------

UserMessagePieces user_message_pieces(const UserMessageParts& p) {
  // The head is built in a fixed order: identification lines, notes, CI status, description,
  // intent, structural context, then the line that opens the diff. Optional parts bring their own
  // leading newlines, so leaving one out leaves no gap.
  std::string h =
      fmt::format("Repository: {}\nPull request: #{}", header_safe(p.meta.repo), p.meta.pr);
  if (p.meta.title) h += fmt::format(" — {}", header_safe(*p.meta.title));
  if (p.meta.base_branch) h += fmt::format("\nTarget branch: {}", *p.meta.base_branch);
  const PromptSections& sections = p.sections;
  if (sections.note) h += fmt::format("\n\n[NOTE: {}]", *sections.note);
  if (p.truncated) {
    h += "\n\n[NOTE: diff was truncated to fit the size limit — review what is shown.]";
  }
  if (!is_blank(p.meta.ci_status)) {
    h += fmt::format(
        "\n\n## CI status for the reviewed commit\n{}\n(These checks ran on the exact commit "
        "under review. A passing check FALSIFIES any claim that this change breaks that build — "
        "do not assert otherwise.)\n",
        *p.meta.ci_status);
  }
  if (sections.description_section) h += *sections.description_section;
  if (sections.intent_section) h += *sections.intent_section;
  if (!is_blank(sections.structural_context)) {
    h += fmt::format("\n\n## Structural context\n{}\n", *sections.structural_context);
  }
  h += "\n\n--- BEGIN DIFF ---\n";
  // The diff is handed on as its own piece, not appended to the head, so that a large one can be
  // streamed without another joined copy.
  return {std::move(h), p.diff, "\n--- END DIFF ---"};
}

std::string build_user_message(const UserMessageParts& p) {
  UserMessagePieces pieces = user_message_pieces(p);
  pieces.head += pieces.diff;
  pieces.head += pieces.tail;
  // The move is written out because `head` is a member of a local object, and C++ moves implicitly
  // only when a whole local variable is returned.
  return std::move(pieces.head);
}

std::string system_prompt_with_rules(std::string_view prompt, std::string_view rules) {
  // Blank rules leave the prompt exactly as it was, without even a trailing newline.
  if (text::trim(rules).empty()) return std::string(prompt);
  return fmt::format("{}\n{}", prompt, rules);
}

std::string_view diff_sent(std::string_view diff, uint64_t max_chars) {
  // The limit counts characters, not bytes, so the cut does not fall inside a UTF-8 character. The
  // value is clamped first because size_t may be narrower than 64 bits, where a plain cast could
  // turn a huge limit into a small one. The result is a view into `diff`.
  return text::take_chars(diff, static_cast<size_t>(std::min<uint64_t>(max_chars, SIZE_MAX)));
}

ModelReview openrouter_review(const PlainReviewInput& in) {
  config::require_env(in.config.openrouter_api_key, "OPENROUTER_API_KEY");
  const std::string_view sent = diff_sent(in.diff, in.config.max_diff_chars);
  // What is sent is a prefix of the diff, so a smaller byte size means exactly that something was
  // cut, and the message then says so to the model.
  const UserMessagePieces user =
      user_message_pieces({in.meta, sent, sent.size() < in.diff.size(), in.sections});

  ChatRes res = post_chat_in_pieces(in.client, in.config, in.system_prompt,
                                    {user.head, user.diff, user.tail});
  // The content is not trimmed here, unlike in chat_completion: a whitespace-only reply passes
  // this check and is reported below as holding no JSON object.
  if (!res.choices || res.choices->empty() || !res.choices->front().message ||
      !res.choices->front().message->content) {
    throw Error("OpenRouter returned an empty response.");
  }
  const std::string& reply = *res.choices->front().message->content;
  // `object` is a view into `reply`, which belongs to `res`, so `res` must stay in place until
  // parsing is done.
  auto object = extract_json_object(reply);
  if (!object) {
    throw Error(
        fmt::format("Model did not return a JSON object: {}", head(reply, text::kQuoteChars)));
  }
  ParsedReview parsed = parse_review_with_repair(
      "openrouter review", *object, [&](std::string_view system, std::string_view user_text) {
        // The repair uses the same client, model, key and limits as the review, with the broken
        // JSON as the whole user message; an empty answer throws inside the call and is reported
        // as a repair that could not run.
        return chat_completion(in.client, in.config, system, user_text);
      });
  // Both calls' usage goes into the total, so the cost of a repair is not lost.
  return ModelReview{std::move(parsed.review), in.config.model,
                     Usage::add(res.usage, parsed.repair_usage)};
}

}  // namespace zentrivo::llm
