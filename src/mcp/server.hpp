// The MCP server: JSON-RPC 2.0 over standard input and output, one message at a
// time, answering `initialize`, `ping`, `tools/list` and `tools/call`. Started by
// the command line's `mcp` subcommand; runs until its input ends.
#pragma once

#include <memory>
#include <string_view>

#include "config/config.hpp"
#include "core/json.hpp"
#include "mcp/framing.hpp"
#include "mcp/sampling.hpp"
#include "review/backend.hpp"

namespace zentrivo::mcp {

inline constexpr std::string_view kProtocolVersion = "2025-06-18";

json::Sorted initialize_result();

// The settings the tools run under: as given, except that a run log bound for
// standard output goes to standard error, which carries nothing but the protocol.
Config mcp_settings(const Config& config);

class Server {
 public:
  // `configured`: the model backend when a key is set, else null (reviews then need
  // the client's sampling). Both references must outlive the server.
  Server(const Config& config, review::Backend* configured, Transport& io);

  // Handles one input line, writing its response, if any. Throws only when the
  // response cannot be written.
  void handle_line(std::string_view line);
  // Reads and handles lines until the input ends. A failed read or write throws.
  void serve();

 private:
  json::Sorted initialize(const json::Sorted& params);

  Config config_;
  review::Backend* configured_;
  Transport& io_;
  std::shared_ptr<SamplingChannel> channel_;
  std::unique_ptr<SamplingBackend> sampling_;
};

// The server on this process's standard streams.
void serve(const Config& config, review::Backend* configured);

}  // namespace zentrivo::mcp
