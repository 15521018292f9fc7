// The local review: the review engine run on a diff from a checkout (or piped
// in) with no pull request behind it. Read-only: it never posts, never talks to a
// code host, never scans dependencies and writes no run log. Called by the
// command line (`review-local`, flat `--local`) and the MCP tool `review_local`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "providers/types.hpp"
#include "review/backend.hpp"
#include "review/output.hpp"

namespace zentrivo::review {

// The local identity: the label stands for the repository (and for the title when
// it is not blank); everything a host would report is absent.
PrMeta local_identity(const std::string& label);

// The checkout's `.vexil.toml` applied to `config` (the environment's settings
// stay in force without a root or a usable file).
Config load_local_review_config(const Config& config,
                                const std::optional<std::filesystem::path>& root);

// Throws NothingToReview (local) when nothing reviewable or deterministic is
// left, or the first model sample's error.
RunReviewOutput review_local_change(const Config& config, Backend& backend, std::string diff,
                                    const std::string& label,
                                    const std::optional<std::filesystem::path>& root,
                                    const std::optional<std::string>& intent);
// The same, with the stated intent read from a file or a stream once the checkout's
// settings are known: `read_intent` is called once, before the diff is prepared, with
// the characters they keep of an intent (`change_intent_max_chars` after its
// `.vexil.toml`), so nothing past those need be read. Its error ends the review.
using ReadIntent = std::function<std::optional<std::string>(uint64_t keep_chars)>;
RunReviewOutput review_local_change(const Config& config, Backend& backend, std::string diff,
                                    const std::string& label,
                                    const std::optional<std::filesystem::path>& root,
                                    const ReadIntent& read_intent);

}  // namespace zentrivo::review
