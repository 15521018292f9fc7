// The hosts' answers to posting a review and to listing the bot's findings, read
// through the real entry points against a loopback server on 127.0.0.1: GitHub's
// review-thread GraphQL pages, viewer login and mutation answers, review and
// issue-comment answers; GitLab's user, notes, discussions and draft notes; the
// Bitbucket user and comment pages; and the findings listing and hand-off built
// from thread pages. The first byte picks the call; the rest, cut into parts, are
// the answers in request order (answer_server.hpp).
#include "answer_server.hpp"
#include "core/error.hpp"
#include "findings/handoff.hpp"
#include "findings/listing.hpp"
#include "fuzz.hpp"
#include "providers/mod.hpp"

using namespace zentrivo;
using namespace zentrivo::providers;

namespace {

struct Fixture : fuzz::HostSession {
  PrMeta meta;
  // Comments on two reviewed paths, one a range, a third path changed but left
  // unread, and a finding listed in the summary, so thread matching, settling and
  // the range fallbacks all have work.
  ReviewPost post{"Summary of the review.",
                  {{"src/a.cpp", 10, 8, "Null check missing."},
                   {"src/a.cpp", 42, std::nullopt, "Off by one."},
                   {"b.py", 1, std::nullopt, "Unused import."}},
                  {"src/a.cpp", "b.py"},
                  {"docs/c.md"},
                  {{"src/a.cpp", "Leaked handle."}}};
  Fixture() {
    meta.repo = "o/r";
    meta.pr = 7;
    meta.head_sha = "0123456789abcdef0123456789abcdef01234567";
    meta.base_branch = "main";
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static Fixture f;
  f.server.queue(fuzz::split_parts(fuzz::as_text(data + 1, size - 1)));
  static constexpr ProviderKind kHosts[] = {ProviderKind::GitHub, ProviderKind::GitLab,
                                            ProviderKind::Bitbucket};
  try {
    switch (data[0] % 6) {
      case 0:
      case 1:
      case 2:
        (void)providers::open(kHosts[data[0] % 6], f.client, host_settings(f.config), f.meta.repo,
                              f.meta.pr)
            ->post_review(f.post, f.meta.head_sha);
        break;
      case 3:
        (void)providers::open(ProviderKind::GitHub, f.client, host_settings(f.config), "o/r", 7)
            ->review_threads();
        break;
      case 4: {
        findings::FindingsOutput listed = findings::get_findings(f.config, "github", "o/r", 7);
        (void)listed.to_json();
        (void)findings::handoffs_from_listing(listed, {}).to_json();
        break;
      }
      default:
        (void)findings::resolve_findings(f.config, "github", "o/r", 7, {"abc", "def"}).to_json();
        break;
    }
  } catch (const Error&) {
  }
  return 0;
}
