// The MCP serve loop's own time per message: 10,000 lines of `ping` and
// `tools/list` through `Server` on an in-memory transport (no pipe, no process),
// beside the peer cost of parsing each line and writing a response of the same
// size with the JSON library alone.
#include <benchmark/benchmark.h>

#include <deque>
#include <string>

#include "mcp/server.hpp"
#include "mcp/tools.hpp"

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

void serve_script(benchmark::State& state, const char* method) {
  Config config;
  const auto lines = script(method);
  for (auto _ : state) {
    MemoryTransport io;
    io.input = lines;
    mcp::Server server(config, nullptr, io);
    server.serve();
    benchmark::DoNotOptimize(io.bytes_out);
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

void BM_TenThousandPings(benchmark::State& state) {
  serve_script(state, "ping");
}
void BM_TenThousandToolLists(benchmark::State& state) {
  serve_script(state, "tools/list");
}
// Peer: the JSON work a tools/list round trip cannot avoid (parse the request,
// write the same result), without the server around it.
void BM_PeerParseAndDumpToolList(benchmark::State& state) {
  const auto lines = script("tools/list");
  const json::Sorted result = {{"tools", mcp::tool_definitions()}};
  for (auto _ : state) {
    size_t bytes = 0;
    for (const auto& line : lines) {
      auto request = json::Sorted::parse(line);
      bytes += json::compact(mcp::rpc_result(request["id"], result)).size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

BENCHMARK(BM_TenThousandPings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TenThousandToolLists)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerParseAndDumpToolList)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
