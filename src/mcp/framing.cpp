#include "mcp/framing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "core/error.hpp"
#include "core/json_reader.hpp"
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

// The text of the last "id" member of the object that `line` holds (the one the
// parsed value keeps, its key spelt with escapes or not), or nullopt with `error` set
// when the line does not read so: the answer's id is then null, never the parsed
// value rewritten, which a client could match to another of its requests.
std::optional<std::string_view> written_id(std::string_view line, std::string* error) {
  if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);  // a BOM, as the library skips it
  try {
    json::JsonReader r(line, kMaxDepth);  // the depth parse_line has already measured
    r.begin_object("an object");
    std::optional<std::string_view> id;
    std::string key;
    while (r.next_key(key)) {
      r.peek();
      const size_t start = r.offset();
      r.skip_value();
      if (key == "id") id = line.substr(start, r.offset() - start);
    }
    if (!id) r.fail_data(json::missing_field("id"));
    return id;
  } catch (const json::JsonError& e) {
    if (error) *error = e.message();
    return std::nullopt;
  }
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
  if (message.value.is_object() && message.value.contains("id")) {
    const std::optional<std::string_view> written = written_id(line, error);
    if (!written) return std::nullopt;
    message.id = RequestId(json::compact_head(*written, std::string_view::npos));
  }
  return message;
}

}  // namespace zentrivo::mcp
