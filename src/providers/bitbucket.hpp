// Bitbucket Cloud 2.0 client: pull-request metadata with the source commit's
// build statuses, the unified diff, and file contents at a ref, authenticated
// with the e-mail and API token. Called through providers/mod.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "http/client.hpp"
#include "providers/types.hpp"

namespace zentrivo::providers::bitbucket {

// "Basic {base64(BB_EMAIL:BB_API_TOKEN)}"; throws naming BB_EMAIL, then BB_API_TOKEN,
// when empty.
std::string auth_header(const Config& config);
// "{API root}/repositories/{repo}/pullrequests/{pr}"
std::string pr_url(const Config& config, std::string_view repo, uint64_t pr);

struct Status {
  std::optional<std::string> key, name, state;
};
// "- {name, else key, else (unnamed build)}: {state, else unknown}" per status.
std::vector<std::string> status_lines(const std::vector<Status>& statuses);

// GET the pull request, then (with CI_STATUS on) the source commit's statuses.
// The source commit is the head revision, so it becomes `head_sha`.
PrMeta get_meta(const http::Client& client, const Config& config, std::string_view repo,
                uint64_t pr);
// GET ".../pullrequests/{pr}/diff".
std::string get_diff(const http::Client& client, const Config& config, std::string_view repo,
                     uint64_t pr);
// GET ".../src/{ref}/{path}": the text, or nullopt on 404.
std::optional<std::string> get_file_contents(const http::Client& client, const Config& config,
                                             std::string_view repo, std::string_view ref,
                                             std::string_view path);

}  // namespace zentrivo::providers::bitbucket
