// The OSV reply readers, both over the whole input: the batch answer and an
// advisory's detail record. What a detail yields is rendered as a summary entry:
// severity and fixed version stay on the entry's line, and no mention is left to
// notify anyone.
#include "core/error.hpp"
#include "core/text.hpp"
#include "deps/advisory.hpp"
#include "deps/render.hpp"
#include "deps/wire.hpp"
#include "fuzz.hpp"

using namespace zentrivo;

namespace {

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// No "@" that starts a mention is followed by a name.
bool no_live_mention(std::string_view md) {
  for (size_t i = 0; i + 1 < md.size(); ++i)
    if (md[i] == '@' && (i == 0 || !name_char(md[i - 1])) && name_char(md[i + 1])) return false;
  return true;
}

}  // namespace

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
  std::string entry = deps::render_advisories({a});
  entry.erase(0, entry.rfind("\n- ") + 1);
  FUZZ_CHECK(entry.find_first_of("\r\n") == std::string::npos);
  FUZZ_CHECK(no_live_mention(entry));
  a.summary = deps::advisory_summary(detail);
  const std::string md = deps::render_advisories({a, a});
  FUZZ_CHECK(text::is_valid_utf8(md));
  FUZZ_CHECK(no_live_mention(md));
  return 0;
}
