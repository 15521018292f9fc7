// The MCP serve loop's own time per message: 10,000 lines of `ping` and
// `tools/list` through `Server` on an in-memory transport (no pipe, no process),
// in the same iterations as the peer cost of parsing each line and writing a
// response of the same size with the JSON library alone (bench/paired.hpp).
#include <benchmark/benchmark.h>

#include <deque>
#include <string>

#include "mcp/server.hpp"
#include "mcp/tools.hpp"
#include "paired.hpp"

namespace {

using namespace zentrivo;

class MemoryTransport final : public mcp::Transport {
 public:
  std::deque<std::string> input;
  size_t bytes_out = 0;
  std::optional<std::string> read_line() override {
    if (input.empty()) return std::nullopt;
    std::string line = std::move(input.front());
    input.pop_front();
    return line;
  }
  void write_line(std::string_view line) override { bytes_out += line.size(); }
};

constexpr int kMessages = 10000;

std::deque<std::string> script(const char* method) {
  std::deque<std::string> lines;
  for (int i = 0; i < kMessages; ++i)
    lines.push_back("{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(i) + ",\"method\":\"" + method +
                    "\"}");
  return lines;
}

void serve(const Config& config, const std::deque<std::string>& lines) {
  MemoryTransport io;
  io.input = lines;
  mcp::Server server(config, nullptr, io);
  server.serve();
  benchmark::DoNotOptimize(io.bytes_out);
}

// Peer: the JSON work a round trip cannot avoid (parse the request, write a result
// of the same size with the JSON library), without the server around it. The
// response is the library's own value around the parsed id, so the server's
// reading of the id as written counts on the server's side.
void parse_and_dump(const std::deque<std::string>& lines, const json::Sorted& result) {
  size_t bytes = 0;
  for (const auto& line : lines) {
    auto request = json::Sorted::parse(line);
    const json::Sorted response = {{"id", request["id"]}, {"jsonrpc", "2.0"}, {"result", result}};
    bytes += json::compact(response).size();
  }
  benchmark::DoNotOptimize(bytes);
}

// The serve loop on `method` beside its peer, in the same iterations.
void paired_with_json(benchmark::State& state, const char* method, const json::Sorted& result) {
  Config config;
  const auto lines = script(method);
  bench::paired(
      state, [&] { serve(config, lines); }, [&] { parse_and_dump(lines, result); });
  state.SetItemsProcessed(state.iterations() * kMessages);
}

void BM_Paired_TenThousandPings(benchmark::State& state) {
  paired_with_json(state, "ping", json::Sorted::object());
}
void BM_Paired_TenThousandToolLists(benchmark::State& state) {
  paired_with_json(state, "tools/list", {{"tools", mcp::tool_definitions()}});
}

BENCHMARK(BM_Paired_TenThousandPings)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Paired_TenThousandToolLists)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
