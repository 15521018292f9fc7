// The OSV reply readers, both over the whole input: the batch answer and an
// advisory's detail record. What a detail yields is rendered as a summary entry:
// severity and fixed version stay on the entry's line, and no mention is left to
// notify anyone.
#include <string>

#include "core/error.hpp"
#include "core/text.hpp"
#include "deps/advisory.hpp"
#include "deps/render.hpp"
#include "deps/wire.hpp"
#include "fuzz.hpp"
#include "support/commonmark.hpp"

using namespace zentrivo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body = fuzz::as_text(data, size);
  try {
    for (const auto& ids : deps::read_batch_reply(body).results)
      for (const auto& id : ids) FUZZ_CHECK(text::is_valid_utf8(id));
  } catch (const Error&) {
  }
  deps::VulnDetail detail;
  try {
    detail = deps::read_vuln_detail(body);
  } catch (const Error&) {
    return 0;
  }
  deps::DepAdvisory a{.ecosystem = "npm",
                      .package = "p",
                      .version = "1.0.0",
                      .id = "A",
                      .summary = "",
                      .severity = deps::advisory_severity(detail),
                      .fixed = deps::first_fixed(detail.affected, "npm", "p"),
                      .url = deps::advisory_url("A")};
  const std::string one = deps::render_advisories({a});
  FUZZ_CHECK(one.find_first_of("\r\n", one.rfind("\n- ") + 1) == std::string::npos);
  FUZZ_CHECK(test::no_live_mention(one));
  a.summary = deps::advisory_summary(detail);
  const std::string md = deps::render_advisories({a, a});
  FUZZ_CHECK(text::is_valid_utf8(md));
  FUZZ_CHECK(test::no_live_mention(md));
  return 0;
}
