// What the two review pipelines (pull request and local) share: the request every
// model sample of a run receives, the error a review ends with when nothing is left
// to review, and the change-map sections appended to a finished summary. Built by
// the pipelines; read by the model backends and the command line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "core/error.hpp"
#include "llm/contract.hpp"
#include "providers/types.hpp"
#include "review/clone.hpp"

namespace zentrivo {

namespace http {
class Client;
}
namespace changemap {
struct ChangeMap;
}

// Built once per run and handed unchanged to every sample. The pointers borrow: the
// pipeline keeps the client, the settings and the clone cell alive until its samples
// are done.
struct ReviewRequest {
  const http::Client* client = nullptr;  // the run's one HTTP client
  const Config* config = nullptr;        // per-repository settings (overrides applied)
  std::string repo;                      // repository argument, or a local change's label
  PrMeta meta;                           // the local review fills a local identity
  std::string diff;                      // the prepared (packed) diff
  std::string injected_rules;            // appended to the review system prompt
  // The host to clone from for an agentic sample; pull-request review only.
  std::optional<ProviderKind> clone_source;
  // The checkout root; local review only, when it was given one.
  std::optional<std::string> local_root;
  // Shared by all samples of a pull-request review; null in a local review.
  review::AgenticCloneCell* clone_cell = nullptr;
  std::optional<std::string> note;  // omission sentences for the model
  std::optional<std::string> structural_context;
  std::optional<std::string> description_section;  // pull-request review only
  std::optional<std::string> intent_section;       // local review only
  // Whether repository tools may run on this change's code.
  bool allow_tools = false;
};

// The diff is empty after filtering and nothing deterministic is left to report.
// The command line recognises it by type (a quiet exit in some modes).
class NothingToReview : public Error {
 public:
  // `local`: true from the local review, false from the pull-request review.
  explicit NothingToReview(bool local)
      : Error(std::string(local ? "Diff" : "PR diff") +
              " is empty (all files excluded by globs, or no changes) — nothing to review."),
        local_(local) {}
  bool local() const noexcept { return local_; }
  // "NothingToReview { local: false }"
  std::string debug() const {
    return std::string("NothingToReview { local: ") + (local_ ? "true" : "false") + " }";
  }

 private:
  bool local_;
};

namespace review {

// Appends the walkthrough (WALKTHROUGH on) and then the change diagram (DIAGRAM on,
// and `provider` exactly "local", "github" or "gitlab": hosts whose comments render
// Mermaid) to `summary`, each exactly as rendered and only when not empty.
void append_change_map_sections(const Config& config, std::string_view provider,
                                const changemap::ChangeMap& map,
                                const std::vector<llm::Finding>& findings, std::string& summary);

}  // namespace review
}  // namespace zentrivo
