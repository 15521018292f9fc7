#include "providers/bitbucket_post.hpp"

#include "core/error.hpp"

namespace zentrivo::providers::bitbucket {

std::optional<std::string> post_review(const http::Client&, const Config&, const PrMeta&,
                                       const ReviewPost&) {
  throw Error("posting a review on Bitbucket is not available in this build yet");
}

}  // namespace zentrivo::providers::bitbucket
