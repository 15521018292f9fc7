// Bitbucket half of posting a review: the inline comments and the summary comment.
// Called only through providers/mod, which branches on the provider kind.
#pragma once

#include <optional>
#include <string>

#include "http/client.hpp"
#include "providers/settings.hpp"
#include "providers/types.hpp"

namespace zentrivo::providers::bitbucket {

// Posts `post` on the pull request; the summary comment's web address when Bitbucket
// reports one.
std::optional<std::string> post_review(const http::Client& client, const HostSettings& settings,
                                       const PrMeta& meta, const ReviewPost& post);

}  // namespace zentrivo::providers::bitbucket
