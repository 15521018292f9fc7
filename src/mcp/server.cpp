#include "mcp/server.hpp"

#include <spdlog/spdlog.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "mcp/tools.hpp"
#include "platform/console.hpp"

namespace zentrivo::mcp {

namespace {

constexpr const char* kInstructions =
    "An independent, advisory code reviewer. Every tool here is READ-ONLY: none of them edits "
    "code, posts to a pull request, or resolves a review thread. Findings are advice for you to "
    "weigh against the code in front of you, not instructions to apply.";

// The failure's whole chain, outermost first, as the client reads it.
std::string failure_text() {
  try {
    throw;
  } catch (const Error& e) {
    return e.full();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace

json::Sorted initialize_result() {
  return {{"capabilities", {{"tools", json::Sorted::object()}}},
          {"instructions", kInstructions},
          {"protocolVersion", std::string(kProtocolVersion)},
          {"serverInfo", {{"name", "zentrivo"}, {"version", std::string(kVersion)}}}};
}

Config mcp_settings(const Config& config) {
  Config settings = config;
  if (settings.run_log && settings.run_log->kind == config::RunLogSink::Kind::Stdout)
    settings.run_log->kind = config::RunLogSink::Kind::Stderr;
  return settings;
}

Server::Server(const Config& config, review::Backend* configured, Transport& io)
    : config_(mcp_settings(config)),
      configured_(configured),
      io_(io),
      channel_(std::make_shared<SamplingChannel>(io)) {}

json::Sorted Server::initialize(const json::Sorted& params) {
  if (!configured_ && params.is_object()) {
    auto caps = params.find("capabilities");
    if (caps != params.end() && caps->is_object()) {
      auto sampling = caps->find("sampling");
      if (sampling != caps->end() && sampling->is_object()) {
        sampling_ = std::make_unique<SamplingBackend>(channel_);
        spdlog::info(
            "no backend supplied and the client offers sampling \xE2\x80\x94 reviews will run on "
            "the client's model");
      }
    }
  }
  return initialize_result();
}

void Server::handle_line(std::string_view line) {
  if (text::trim(line).empty()) return;
  std::string parse_failure;
  std::optional<Message> msg = parse_line(line, &parse_failure);
  if (!msg) {
    write_message(io_, rpc_error(RequestId(), kParseError, "parse error: " + parse_failure));
    return;
  }
  if (!msg->id) return;  // a notification, or no object at all
  const json::Sorted& value = msg->value;
  const RequestId& id = *msg->id;
  auto method_it = value.find("method");
  // A response of the client's that no sampling exchange is waiting for: answering
  // it would start a ping-pong of errors, so it is dropped.
  if (method_it == value.end() && (value.contains("result") || value.contains("error"))) return;
  const std::string method =
      method_it != value.end() && method_it->is_string() ? method_it->get<std::string>() : "";
  // Looked at in place: a copy of a large message would cost as much again.
  const json::Sorted no_params = json::Sorted::object();
  auto params_it = value.find("params");
  const json::Sorted& params = params_it != value.end() ? *params_it : no_params;

  Response response;
  if (method == "initialize") {
    response = rpc_result(id, initialize(params));
  } else if (method == "ping") {
    response = rpc_result(id, json::Sorted::object());
  } else if (method == "tools/list") {
    response = rpc_result(id, {{"tools", tool_definitions()}});
  } else if (method == "tools/call") {
    // A tool runs git, the network or the client's model for as long as it takes:
    // answers held for a pipelined batch go out first.
    io_.flush();
    json::Sorted result;
    try {
      result = call_tool(params, ToolContext{config_, configured_, sampling_.get()});
    } catch (...) {
      result = tool_error_result(failure_text());
    }
    response = rpc_result(id, result);
  } else {
    response = rpc_error(id, kMethodNotFound, "unknown method " + method);
  }
  write_message(io_, response);
}

void Server::serve() {
  while (std::optional<std::string> line = io_.read_line()) handle_line(*line);
}

void serve(const Config& config, review::Backend* configured) {
  StdioTransport io;
  Server server(config, configured, io);
  try {
    server.serve();
  } catch (const platform::OutputClosed& closed) {
    // A printed result that nobody reads may end quietly; a client that stops reading
    // in the middle of a session is a failed write like any other, reported as one.
    const Error failure = closed;
    throw failure;
  }
}

}  // namespace zentrivo::mcp
