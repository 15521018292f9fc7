// GitHub half of posting a review: the inline comments as one batched review
// reconciled with the bot's earlier threads (paired one to one, reopened when the
// bot had resolved a finding that is back, rewritten when the finding now reads
// otherwise, resolved with a reply when no longer flagged), and the single
// summary comment, created or updated. Called only through providers/mod, which
// branches on the provider kind.
#pragma once

#include <optional>
#include <string>

#include "http/client.hpp"
#include "providers/settings.hpp"
#include "providers/types.hpp"

namespace zentrivo::providers::github {

// Posts `post` on the pull request; the summary comment's web address when GitHub
// reports one. Throws IdentityUnknown, having changed nothing that exists, when
// the bot's own items must be told apart and GitHub does not name its account.
std::optional<std::string> post_review(const http::Client& client, const HostSettings& settings,
                                       const PrMeta& meta, const ReviewPost& post);

}  // namespace zentrivo::providers::github
