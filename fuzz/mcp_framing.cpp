// JSON-RPC line framing: each input line read as the server reads it, and every
// message written back must be one line that reads as the same value.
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
      mcp::write_message(io, mcp::rpc_error(nullptr, mcp::kParseError, error));
    } else {
      json::Sorted id =
          message->is_object() && message->contains("id") ? (*message)["id"] : nullptr;
      mcp::write_message(io, mcp::rpc_result(id, *message));
    }
    FUZZ_CHECK(!io.written.empty() && io.written.back() == '\n');
    std::string_view out(io.written);
    out.remove_suffix(1);
    FUZZ_CHECK(out.find('\n') == std::string_view::npos);
    auto back = mcp::parse_line(out);
    FUZZ_CHECK(back.has_value());
    if (message) FUZZ_CHECK((*back)["result"] == *message);
  });
  return 0;
}
