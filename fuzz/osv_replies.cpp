// The OSV reply readers, both over the whole input: the batch answer and an
// advisory's detail record. What a detail yields is rendered as a summary entry:
// severity and fixed version stay on the entry's line, and no mention is left to
// notify anyone.
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <string>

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

// What GitHub shows of `md` as text, read by its own CommonMark reader with its
// extensions: the places its mention filter looks at. Code, links (their text
// included) and inline tags are left out, each as a byte no name holds; an HTML
// block counts whole, since a host shows its text; every other node's edge (an
// emphasis mark, a cell) is such a byte too, so an "@" after one still starts a
// mention.
std::string shown_as_text(std::string_view md) {
  [[maybe_unused]] static const bool registered =
      (cmark_gfm_core_extensions_ensure_registered(), true);
  cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
  for (const char* name : {"table", "autolink", "strikethrough", "tagfilter"})
    cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
  cmark_parser_feed(parser, md.data(), md.size());
  cmark_node* doc = cmark_parser_finish(parser);
  std::string shown;
  int in_link = 0;
  cmark_iter* it = cmark_iter_new(doc);
  for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(it);
    const char* literal = cmark_node_get_literal(node);
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_LINK:
      case CMARK_NODE_IMAGE:
        in_link += ev == CMARK_EVENT_ENTER ? 1 : -1;
        shown += '\x01';
        break;
      case CMARK_NODE_TEXT:
        shown += in_link > 0 || !literal ? "\x01" : literal;
        break;
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
        shown += '\n';
        break;
      case CMARK_NODE_HTML_BLOCK:
        if (literal) shown += literal;
        shown += '\n';
        break;
      default:  // code, inline tags, and the edges of every other node
        shown += '\x01';
    }
  }
  cmark_iter_free(it);
  cmark_node_free(doc);
  cmark_parser_free(parser);
  return shown;
}

// No "@" that starts a mention where GitHub shows text: a letter or digit of a word
// or an address may stand before it, nothing else. Code keeps its bytes, as a
// reader copies them, and no host links a mention there.
bool no_live_mention(std::string_view md) {
  const std::string shown = shown_as_text(md);
  for (size_t i = 0; i + 1 < shown.size(); ++i)
    if (shown[i] == '@' && (i == 0 || !name_char(shown[i - 1])) && name_char(shown[i + 1]))
      return false;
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
  const std::string one = deps::render_advisories({a});
  FUZZ_CHECK(one.find_first_of("\r\n", one.rfind("\n- ") + 1) == std::string::npos);
  FUZZ_CHECK(no_live_mention(one));
  a.summary = deps::advisory_summary(detail);
  const std::string md = deps::render_advisories({a, a});
  FUZZ_CHECK(text::is_valid_utf8(md));
  FUZZ_CHECK(no_live_mention(md));
  return 0;
}
