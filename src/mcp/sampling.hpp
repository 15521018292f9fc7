// Model calls on the MCP client's own model: `SamplingChannel` sends one
// `sampling/createMessage` request to the client and reads its reply from the same
// input the server reads, refusing the client's other requests meanwhile;
// `SamplingBackend` is the `Backend` built on it, which the serve loop installs when
// the client offers sampling and no model key is set.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "mcp/framing.hpp"
#include "review/backend.hpp"

namespace zentrivo::mcp {

inline constexpr uint64_t kFirstSamplingId = 1000000;
inline constexpr std::string_view kSampledModel = "mcp-sampling (client's model)";
inline constexpr std::string_view kBusyText =
    "the server is waiting on a sampling response and cannot handle another request yet "
    "\xE2\x80\x94 "
    "retry when the current tool call returns";

class SamplingChannel {
 public:
  explicit SamplingChannel(Transport& io) : io_(io) {}

  // One exchange: the request written, then lines read until the reply with its id.
  // Throws on a refused or text-less reply, the end of input and a failed read or
  // write.
  std::string create_message(std::string_view system, std::string_view user, uint32_t max_tokens);

 private:
  Transport& io_;
  std::atomic<uint64_t> next_id_{kFirstSamplingId};
  // Held for a whole exchange: only one reader of the input at a time.
  std::mutex exchange_;
};

class SamplingBackend final : public review::Backend {
 public:
  explicit SamplingBackend(std::shared_ptr<SamplingChannel> channel)
      : channel_(std::move(channel)) {}

  // The plain review prompt and user message, one sampled completion and the review
  // JSON handling with one repair call (also sampled). Never runs repository tools.
  llm::ModelReview review(const review::ReviewRequest& request) override;
  std::string complete(const Config& config, std::string_view system,
                       std::string_view user) override;

 private:
  std::shared_ptr<SamplingChannel> channel_;
};

}  // namespace zentrivo::mcp
