// The seven read-only MCP tools: their published definitions, the readers and
// checks of a call's arguments, the choice of reviewer, and the call of the
// operation behind each tool, packed as an MCP tool result. Called by the serve
// loop (server.hpp) for `tools/list` and `tools/call`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "core/json.hpp"
#include "review/backend.hpp"

namespace zentrivo::mcp {

// The pull-request target of a tool call; `provider` is parsed by the operation.
struct PrScope {
  std::string provider;
  std::string repo;
  uint64_t pr = 0;
};

// What one tool call may use. Either backend may be absent.
struct ToolContext {
  const Config& config;
  review::Backend* configured = nullptr;
  review::Backend* sampling = nullptr;
};

// The array of the seven tool definitions, in their published order.
json::Sorted tool_definitions();

// {"content":[{"text": record as compact JSON, "type":"text"}]}
json::Sorted tool_result(const json::Ordered& record);
// The same for a record that writes its own compact JSON text.
json::Sorted tool_result_text(std::string text);
// {"content":[{"text": message, "type":"text"}], "isError": true}
json::Sorted tool_error_result(std::string_view message);

// Runs the `tools/call` request with these params: the tool result, or throws
// Error whose whole chain the caller reports as a tool error result.
json::Sorted call_tool(const json::Sorted& params, const ToolContext& ctx);

// ---- argument readers (a lookup on a value that is not an object finds nothing) --

std::optional<std::string> string_arg(const json::Sorted& args, std::string_view name);
// `repoRoot` when it is a string (an empty one stays empty), else the checkout that
// holds the server's working directory (review::default_checkout_root).
std::string repo_root_arg(const json::Sorted& args);
std::string default_label(std::optional<std::string> label);
// No scope when none of provider/repo/pr is given with a non-null value.
std::optional<PrScope> pr_scope_args(const json::Sorted& args);
PrScope required_pr_args(const json::Sorted& args);
// The string elements of `fingerprints`, in order; others skipped.
std::vector<std::string> fingerprint_list_arg(const json::Sorted& args);
// The diff the arguments select (`base`, `staged`, `workingTree` or, with none,
// the working tree against HEAD), through review::local_diff.
std::string local_diff_from_args(const std::string& repo_root, const json::Sorted& args);
// The configured backend, else the sampling one, else the no-reviewer failure.
review::Backend& choose_reviewer(review::Backend* configured, review::Backend* sampling);

}  // namespace zentrivo::mcp
