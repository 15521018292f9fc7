// GitLab half of posting a review: the inline comments as a batched review of
// draft notes (one discussion per comment when that fails), the removal of the
// bot's earlier inline notes on the reviewed paths once the new ones are up, and
// the single summary note, updated in place. Called only through providers/mod,
// which branches on the provider kind.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/client.hpp"
#include "providers/settings.hpp"
#include "providers/types.hpp"

namespace zentrivo::providers::gitlab {

// Why a post's inline comments were not sent when GitLab gave no diff references
// (not_posted_section).
inline constexpr std::string_view kNoDiffRefs = "GitLab gave no diff references to place them on";

// Posts `post` on the merge request; the summary note's web address when GitLab
// reports one. Comments GitLab did not take are counted in the summary's "Not
// confirmed this round" section.
std::optional<std::string> post_review(const http::Client& client, const HostSettings& settings,
                                       const PrMeta& meta, const ReviewPost& post);

}  // namespace zentrivo::providers::gitlab
