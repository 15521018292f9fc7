// JSON-RPC line framing: each input line read as the server reads it, and every
// message written back must be one line that reads as the same value, its id
// written as the request wrote it.
#include "core/error.hpp"
#include "core/text.hpp"
#include "diff/diff.hpp"
#include "fuzz.hpp"
#include "mcp/framing.hpp"

using namespace zentrivo;

namespace {

class StringTransport final : public mcp::Transport {
 public:
  std::optional<std::string> read_line() override { return std::nullopt; }
  void write_line(std::string_view line) override { written.assign(line); }
  std::string written;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StringTransport io;
  diff::for_each_line(fuzz::as_text(data, size), [&](std::string_view line) {
    if (!text::is_valid_utf8(line)) return;
    std::string error;
    auto message = mcp::parse_line(line, &error);
    if (!message) {
      FUZZ_CHECK(!error.empty());
      mcp::write_message(io, mcp::rpc_error(mcp::RequestId(), mcp::kParseError, error));
    } else {
      FUZZ_CHECK(message->id.has_value() ==
                 (message->value.is_object() && message->value.contains("id")));
      mcp::write_message(io,
                         mcp::rpc_result(message->id.value_or(mcp::RequestId()), message->value));
    }
    FUZZ_CHECK(!io.written.empty() && io.written.back() == '\n');
    std::string_view out(io.written);
    out.remove_suffix(1);
    FUZZ_CHECK(out.find('\n') == std::string_view::npos);
    auto back = mcp::parse_line(out);
    FUZZ_CHECK(back.has_value() && back->id.has_value());
    if (message) {
      FUZZ_CHECK(back->value["result"] == message->value);
      // The id comes back as it was written, and reads as the value that was sent.
      if (message->id) {
        FUZZ_CHECK(back->id == message->id);
        FUZZ_CHECK(back->value["id"] == message->value["id"]);
      }
    }
  });
  return 0;
}
