#include "providers/gitlab_post.hpp"

#include "core/error.hpp"

namespace zentrivo::providers::gitlab {

std::optional<std::string> post_review(const http::Client&, const Config&, const PrMeta&,
                                       const ReviewPost&) {
  throw Error("posting a review on GitLab is not available in this build yet");
}

}  // namespace zentrivo::providers::gitlab
