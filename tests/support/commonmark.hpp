// Test helper: what GitHub's own CommonMark reader, cmark-gfm with the extensions
// GitHub turns on, shows of a comment. It judges posted Markdown in the tests and
// the fuzz targets. No Windows build of the library is made, so the tests include
// it only where ZENTRIVO_CMARK_JUDGE is defined.
#pragma once

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <string>
#include <string_view>
#include <vector>

namespace zentrivo::test {

// `md` read by GitHub's own CommonMark reader with the extensions it turns on.
struct Document {
  cmark_parser* parser;
  cmark_node* root;
  explicit Document(std::string_view md) {
    [[maybe_unused]] static const bool registered =
        (cmark_gfm_core_extensions_ensure_registered(), true);
    parser = cmark_parser_new(CMARK_OPT_DEFAULT);
    for (const char* name : {"table", "autolink", "strikethrough", "tagfilter"})
      cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
    cmark_parser_feed(parser, md.data(), md.size());
    root = cmark_parser_finish(parser);
  }
  ~Document() {
    cmark_node_free(root);
    cmark_parser_free(parser);
  }
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Calls `visit(event, node)` on every node, in order.
  template <typename Visit>
  void walk(Visit visit) const {
    cmark_iter* it = cmark_iter_new(root);
    for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;)
      visit(ev, cmark_iter_get_node(it));
    cmark_iter_free(it);
  }
};

// What GitHub shows of `md` as text: the places its mention filter looks at. Code,
// links (their text included) and inline tags are left out, each as a byte no name
// holds; an HTML block counts whole, since a host shows its text, unless
// `html_blocks` is false: then it is left out too, and what remains is what shows
// as Markdown's own text. Every other node's edge (an emphasis mark, a cell) is
// such a byte too, so an "@" after one still starts a mention.
inline std::string shown_as_text(std::string_view md, bool html_blocks = true) {
  std::string shown;
  int in_link = 0;
  Document(md).walk([&](cmark_event_type ev, cmark_node* node) {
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
  });
  return shown;
}

// The code spans of `md`, each as GitHub shows it.
inline std::vector<std::string> code_spans(std::string_view md) {
  std::vector<std::string> spans;
  Document(md).walk([&](cmark_event_type, cmark_node* node) {
    if (cmark_node_get_type(node) == CMARK_NODE_CODE)
      spans.emplace_back(cmark_node_get_literal(node));
  });
  return spans;
}

// A fenced code block that stands at the top of the comment, in no other block.
struct TopFence {
  std::string info;
  std::string code;
};
inline std::vector<TopFence> top_fences(std::string_view md) {
  std::vector<TopFence> fences;
  Document doc(md);
  for (cmark_node* n = cmark_node_first_child(doc.root); n; n = cmark_node_next(n)) {
    int length = 0, offset = 0;
    char mark = 0;
    if (cmark_node_get_type(n) == CMARK_NODE_CODE_BLOCK &&
        cmark_node_get_fenced(n, &length, &offset, &mark))
      fences.push_back({cmark_node_get_fence_info(n), cmark_node_get_literal(n)});
  }
  return fences;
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
