#include "mcp/framing.hpp"

#include <fmt/format.h>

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

}  // namespace

std::optional<std::string> StdioTransport::read_line() {
  if (!platform::stdin_input_waiting()) flush_stdout();
  std::string line;
  bool got = false;
  try {
    got = platform::read_stdin_line(line);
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

json::Sorted rpc_result(json::Sorted id, json::Sorted result) {
  return {{"id", std::move(id)}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

json::Sorted rpc_error(json::Sorted id, int64_t code, std::string_view message) {
  return {{"error", {{"code", code}, {"message", std::string(message)}}},
          {"id", std::move(id)},
          {"jsonrpc", "2.0"}};
}

void write_message(Transport& io, const json::Sorted& message) {
  std::string line = json::compact(message);
  line += '\n';
  io.write_line(line);
}

std::optional<json::Sorted> parse_line(std::string_view line, std::string* error) {
  if (size_t column = json::too_deep_at(line, kMaxDepth)) {
    if (error)
      *error = fmt::format("at line 1, column {}: nested deeper than {} levels", column, kMaxDepth);
    return std::nullopt;
  }
  try {
    return json::Sorted::parse(line);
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
}

}  // namespace zentrivo::mcp
