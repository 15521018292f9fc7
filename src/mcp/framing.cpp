#include "mcp/framing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "core/error.hpp"
#include "core/text.hpp"
#include "platform/console.hpp"

namespace zentrivo::mcp {

namespace {

std::mutex& stdout_lock() {
  static std::mutex lock;
  return lock;
}

// Values nested deeper than this are refused before parsing: the JSON library
// writes and frees values recursively, so a client could otherwise exhaust the
// stack with one line of brackets.
constexpr size_t kMaxDepth = 512;

// Sends what write_line holds; a failed write is the caller's failure.
void flush_stdout() {
  std::lock_guard guard(stdout_lock());
  platform::flush_stdout();
}

// Readers of a text the JSON library has already accepted, so each value found is
// whole. They take the id's text as written, which the parsed value cannot give.

bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

size_t skip_space(std::string_view text, size_t at) {
  while (at < text.size() && is_json_space(text[at])) ++at;
  return at;
}

// Past the string literal whose opening quote is at `at`.
size_t string_end(std::string_view text, size_t at) {
  for (size_t i = at + 1; (i = text.find_first_of("\"\\", i)) != std::string_view::npos; i += 2)
    if (text[i] == '"') return i + 1;
  return text.size();
}

// Past the value that starts at `at`.
size_t value_end(std::string_view text, size_t at) {
  if (at >= text.size()) return text.size();
  if (text[at] == '"') return string_end(text, at);
  if (text[at] != '{' && text[at] != '[') {
    while (at < text.size() && !is_json_space(text[at]) && text[at] != ',' && text[at] != '}' &&
           text[at] != ']')
      ++at;
    return at;
  }
  size_t depth = 0;
  for (size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      i = string_end(text, i) - 1;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return i + 1;
    }
  }
  return text.size();
}

// `value` without the whitespace between its tokens.
std::string without_space(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size();) {
    if (value[i] == '"') {
      const size_t end = string_end(value, i);
      out.append(value.substr(i, end - i));
      i = end;
    } else {
      if (!is_json_space(value[i])) out += value[i];
      ++i;
    }
  }
  return out;
}

// The text of the last "id" member of the object that `line` holds (the one the
// parsed value keeps), or nullopt when the walk finds anything it does not expect.
std::optional<std::string_view> written_id(std::string_view line) {
  size_t i = skip_space(line, line.starts_with("\xEF\xBB\xBF") ? 3 : 0);  // after a BOM
  if (i >= line.size() || line[i] != '{') return std::nullopt;
  std::optional<std::string_view> id;
  for (i = skip_space(line, i + 1); i < line.size() && line[i] == '"';) {
    const size_t key_end = string_end(line, i);
    const std::string_view key = line.substr(i, key_end - i);
    i = skip_space(line, key_end);
    if (i >= line.size() || line[i] != ':') return std::nullopt;
    const size_t start = skip_space(line, i + 1);
    const size_t end = value_end(line, start);
    // A key may spell "id" with escapes ("\u0069d").
    if (key == "\"id\"" || (key.find('\\') != std::string_view::npos &&
                            json::Sorted::parse(key).get<std::string>() == "id"))
      id = line.substr(start, end - start);
    i = skip_space(line, end);
    if (i < line.size() && line[i] == ',') i = skip_space(line, i + 1);
  }
  return id;
}

}  // namespace

std::optional<std::string> StdioTransport::read_line() {
  if (!platform::stdin_input_waiting()) flush_stdout();
  std::string line;
  bool got = false;
  try {
    got = platform::read_stdin_line(line, kMaxLineBytes);
  } catch (...) {
    flush_stdout();
    throw;
  }
  if (!got) {
    flush_stdout();
    return std::nullopt;
  }
  if (!text::is_valid_utf8(line)) {
    flush_stdout();
    throw Error("stream did not contain valid UTF-8");
  }
  return line;
}

void StdioTransport::write_line(std::string_view line) {
  std::lock_guard guard(stdout_lock());
  platform::write_stdout_held(line);
}

void StdioTransport::flush() {
  flush_stdout();
}

RequestId RequestId::of(const json::Sorted& value) {
  return RequestId(json::compact(value));
}

Response rpc_result(const RequestId& id, const json::Sorted& result) {
  return {"{\"id\":" + id.text() + ",\"jsonrpc\":\"2.0\",\"result\":" + json::compact(result) +
          "}"};
}

Response rpc_error(const RequestId& id, int64_t code, std::string_view message) {
  const json::Sorted error = {{"code", code}, {"message", std::string(message)}};
  return {"{\"error\":" + json::compact(error) + ",\"id\":" + id.text() + ",\"jsonrpc\":\"2.0\"}"};
}

void write_message(Transport& io, const json::Sorted& message) {
  std::string line = json::compact(message);
  line += '\n';
  io.write_line(line);
}

void write_message(Transport& io, const Response& response) {
  std::string line = response.text;
  line += '\n';
  io.write_line(line);
}

std::optional<Message> parse_line(std::string_view line, std::string* error) {
  if (size_t column = json::too_deep_at(line, kMaxDepth)) {
    if (error)
      *error = fmt::format("at line 1, column {}: nested deeper than {} levels", column, kMaxDepth);
    return std::nullopt;
  }
  Message message;
  try {
    message.value = json::Sorted::parse(line);
  } catch (const json::Sorted::exception& e) {
    // Syntax errors, and a number too large for a double ("1e999"), which the
    // library reports as out of range.
    if (error) {
      // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." ->
      // "at line 1, column 2: ...": the caller puts its own "parse error: " first.
      std::string_view what = e.what();
      if (auto cut = what.find("] "); cut != std::string_view::npos) what.remove_prefix(cut + 2);
      if (text::starts_with(what, "parse error ")) what.remove_prefix(12);
      *error = std::string(what);
    }
    return std::nullopt;
  }
  // The library reads a NUL byte outside a string as the end of its input (one inside
  // a string it refuses), so a value it accepted may have text after it.
  if (size_t nul = line.find('\0'); nul != std::string_view::npos) {
    if (error) {
      const std::string_view before = line.substr(0, nul);
      const size_t row_start = before.rfind('\n') + 1;  // 0 when there is none
      *error = fmt::format(
          "at line {}, column {}: syntax error while parsing value - invalid literal; last read: "
          "'<U+0000>'; expected end of input",
          std::count(before.begin(), before.end(), '\n') + 1, nul - row_start + 1);
    }
    return std::nullopt;
  }
  if (message.value.is_object()) {
    if (auto id = message.value.find("id"); id != message.value.end()) {
      const std::optional<std::string_view> written = written_id(line);
      message.id = written ? RequestId(without_space(*written)) : RequestId::of(*id);
    }
  }
  return message;
}

}  // namespace zentrivo::mcp
