// Test helper: what GitHub's own CommonMark reader, cmark-gfm with the extensions
// GitHub turns on, shows of a comment. It judges posted Markdown in the tests and
// the fuzz targets. No Windows build of the library is made, so the tests include
// it only where ZENTRIVO_CMARK_JUDGE is defined.
#pragma once

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <string>
#include <string_view>

namespace zentrivo::test {

// What GitHub shows of `md` as text, read by its own CommonMark reader with its
// extensions: the places its mention filter looks at. Code, links (their text
// included) and inline tags are left out, each as a byte no name holds; an HTML
// block counts whole, since a host shows its text, unless `html_blocks` is false:
// then it is left out too, and what remains is what shows as Markdown's own text.
// Every other node's edge (an emphasis mark, a cell) is such a byte too, so an "@"
// after one still starts a mention.
inline std::string shown_as_text(std::string_view md, bool html_blocks = true) {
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
        if (literal && html_blocks) shown += literal;
        shown += html_blocks ? '\n' : '\x01';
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

inline bool mention_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// No "@" that starts a mention where GitHub shows text: a letter or digit of a word
// or an address may stand before it, nothing else. Code keeps its bytes, as a
// reader copies them, and no host links a mention there.
inline bool no_live_mention(std::string_view md) {
  const std::string shown = shown_as_text(md);
  for (size_t i = 0; i + 1 < shown.size(); ++i)
    if (shown[i] == '@' && (i == 0 || !mention_name_char(shown[i - 1])) &&
        mention_name_char(shown[i + 1]))
      return false;
  return true;
}

}  // namespace zentrivo::test
