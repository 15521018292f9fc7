// Test helper: how end-to-end tests of the local review run the binary: in a
// checkout, with a model key, the chat endpoint of a fake, no self-critique pass
// and no colour, plus whatever a test adds.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/run_binary.hpp"

namespace zentrivo::test {

inline BinaryOptions local_review_options(
    const std::filesystem::path& checkout, const std::string& llm_base_url,
    std::vector<std::pair<std::string, std::string>> extra = {}) {
  BinaryOptions o;
  o.cwd = checkout;
  o.env = {{"OPENROUTER_API_KEY", "sk-test"},
           {"LLM_BASE_URL", llm_base_url},
           {"SELF_CRITIQUE", "false"},
           {"NO_COLOR", "1"}};
  for (auto& e : extra) o.env.push_back(std::move(e));
  return o;
}

}  // namespace zentrivo::test
