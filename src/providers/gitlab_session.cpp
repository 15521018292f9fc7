/*
 * Carries the requests of one merge request post, each sent by host_send with GitLab's API
 * headers. A positioned note goes through MrSession::send, which may run twice for one comment
 * when a line range is refused. The token's user id is read separately, and owns needs it: while
 * `me` is empty, no note counts as the bot's.
 */
#include "providers/gitlab_session.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/text.hpp"
#include "providers/fingerprint.hpp"
#include "providers/gitlab.hpp"

namespace zentrivo::providers::gitlab {

std::string MrSession::url() const {
  return mr_url(settings, repo, iid);
}

std::optional<std::string> MrSession::discussion_note_url(std::string_view discussion,
                                                          uint64_t note) const {
  // A discussion id that cannot be one URL segment costs only this note: the error ends here as a
  // warning and an empty result, so the caller can go on with the others.
  try {
    return fmt::format("{}/discussions/{}/notes/{}", url(),
                       host_segment("the discussion id", discussion), note);
  } catch (const Error& e) {
    spdlog::warn("{}!{}: {}; its note {} stays", repo, iid, e.message(), note);
    return std::nullopt;
  }
}

http::Response MrSession::send(http::Method method, std::string url, std::string_view operation,
                               const json::Sorted* body) const {
  auto req = http::Request::make(method, std::move(url));
  api_headers(req, settings);
  if (body) req.json_body(json::compact(*body));
  return host_send(client, settings, std::move(req), operation);
}

bool MrSession::owns(std::string_view text, std::optional<uint64_t> author) const {
  if (!is_own_comment(settings.comment_marker, text)) return false;
  // Two empty optionals compare equal, so without the test of `me` an unknown author would match
  // an unknown bot.
  return me && author == me;
}

uint64_t current_user(const http::Client& client, const HostSettings& settings,
                      std::string_view repo, uint64_t iid) {
  try {
    auto req = http::Request::get(settings.gitlab_api_base + "/user");
    api_headers(req, settings);
    auto resp = host_send(client, settings, std::move(req), "GitLab getUser");
    if (!resp.success()) throw refused("GitLab getUser", resp, text::kQuoteChars);
    // The zero is only a starting value: require refuses an answer that never named "id", so 0 is
    // not returned for a missing one.
    return decode_body(resp.body, [](json::JsonReader& r) {
      uint64_t id = 0;
      Members m(r, "struct User");
      std::string key;
      while (m.next(key)) {
        if (key != "id") {
          m.skip();
          continue;
        }
        m.known(key);
        id = r.read_u64();
      }
      m.require("id");
      return id;
    });
  } catch (const Error& e) {
    throw IdentityUnknown(
        fmt::format("could not tell who the GitLab token belongs to for {}!{}", repo, iid), e);
  }
}

http::Response post_positioned(const MrSession& s, const std::string& url, const NoteKind& kind,
                               const DiffRefs& refs, const InlineComment& comment,
                               const diff::LinePairs* pairs) {
  const std::string text = signed_text(comment.body, s.settings.comment_marker);
  json::Sorted body = {{kind.text_key, text}, {"position", position_json(refs, comment, pairs)}};
  const std::string operation = fmt::format("GitLab post {}", kind.noun);
  auto resp = s.send(http::Method::Post, url, operation, &body);
  // Any unsuccessful status leads to the second try, but only if the position held a range; a
  // refused single-line position would go out unchanged, so its answer is returned at once.
  if (resp.success() || !body["position"].contains("line_range")) return resp;
  spdlog::warn("GitLab rejected a multi-line {} ({}) on {}:{}; {} it on one line", kind.noun,
               http::status_text(resp.status), text::one_line(comment.path), comment.line,
               kind.verb);
  // Without the line pairs the position is built for `line` alone. The signed text stays as it
  // was, and the second answer is final whatever its status.
  body["position"] = position_json(refs, comment, nullptr);
  return s.send(http::Method::Post, url, operation, &body);
}

}  // namespace zentrivo::providers::gitlab
