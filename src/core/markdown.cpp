#include "core/markdown.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/text.hpp"

namespace zentrivo::markdown {

namespace {

bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// What a name a host links after "@" may start with: a letter, digit or "_" (user
// and team names), "." (GitLab's paths may), "{" (Bitbucket's "@{account id}"), or
// an escape or entity that renders as one of them.
bool name_start(char c) {
  return ascii_alnum(c) || c == '_' || c == '.' || c == '{' || c == '\\' || c == '&';
}

// What an e-mail address's local part, or its domain, is made of.
bool address_char(char c) {
  return ascii_alnum(c) || c == '.' || c == '_' || c == '+' || c == '-';
}

// The length of an "@" written at `pos`: the character, or an entity that renders
// as one ("&#64;", "&#x40;", "&commat;"; numeric ones of at most seven decimal or
// six hexadecimal digits, as CommonMark reads them). 0 when there is none.
size_t at_sign_at(std::string_view s, size_t pos) {
  if (s[pos] == '@') return 1;
  if (s[pos] != '&') return 0;
  constexpr std::string_view kNamed = "&commat;";
  if (s.substr(pos).starts_with(kNamed)) return kNamed.size();
  if (pos + 1 >= s.size() || s[pos + 1] != '#') return 0;
  size_t i = pos + 2;
  const bool hex = i < s.size() && (s[i] == 'x' || s[i] == 'X');
  if (hex) ++i;
  const size_t digits = i;
  uint32_t value = 0;
  for (; i < s.size() && i - digits < (hex ? 6u : 7u); ++i) {
    const char c = s[i];
    uint32_t d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (hex && ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')) {
      d = (c | 0x20) - 'a' + 10;
    } else {
      break;
    }
    value = value * (hex ? 16 : 10) + d;
  }
  if (i == digits || i == s.size() || s[i] != ';' || value != 0x40) return 0;
  return i + 1 - pos;
}

// Whether the text before `end` ends with an "@", written as itself or as an entity.
bool ends_with_at_sign(std::string_view s, size_t end) {
  if (end == 0) return false;
  if (s[end - 1] == '@') return true;
  if (s[end - 1] != ';') return false;
  constexpr size_t kLongestEntity = 10;  // "&#x000040;"
  const size_t from = end - std::min(end, kLongestEntity);
  const size_t amp = s.substr(from, end - from).rfind('&');
  return amp != std::string_view::npos && at_sign_at(s, from + amp) == end - from - amp;
}

// Whether the "@" at `pos` is inside a word or an address ("v1@2", "a@b.example"),
// so no host reads a mention there. Hosts look for mentions in the rendered text,
// where emphasis, escapes and entities are gone: "_@x_" is an emphasised "@x", the
// "_" of "_word_@x" closes an emphasis, and the "@x" of "a@b.example@x" starts the
// text after a linked address. So only a letter or digit right before the "@"
// keeps it, and only when the address characters it ends do not follow another
// "@". An address whose local part ends in "_" reads as an emphasis closer, and
// is defused with them.
bool in_word(std::string_view s, size_t pos) {
  if (pos == 0 || !ascii_alnum(s[pos - 1])) return false;
  size_t start = pos;
  while (start > 0 && address_char(s[start - 1])) --start;
  return !ends_with_at_sign(s, start);
}

bool blank(std::string_view s) {
  return s.find_first_not_of(" \t") == std::string_view::npos;
}

// Where the text of a "- " list entry starts.
constexpr std::string_view kListIndent = "  ";

// A run of three or more backticks or tildes at `pos`, and what follows it.
struct FenceRun {
  char mark = 0;
  size_t length = 0;
  std::string_view info;
};

std::optional<FenceRun> fence_run(std::string_view line, size_t pos) {
  if (pos >= line.size() || (line[pos] != '`' && line[pos] != '~')) return std::nullopt;
  const char mark = line[pos];
  size_t end = pos;
  while (end < line.size() && line[end] == mark) ++end;
  if (end - pos < 3) return std::nullopt;
  return FenceRun{mark, end - pos, line.substr(end)};
}

// Advances `pos` over spaces and tabs, keeping `col` as the column reached (a tab
// stops at the next multiple of four, as CommonMark counts).
void skip_indent(std::string_view line, size_t& pos, size_t& col) {
  for (; pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'); ++pos)
    col = line[pos] == '\t' ? (col / 4 + 1) * 4 : col + 1;
}

// The end of a bullet ("-", "+", "*") or ordered ("1.", "2)") list marker at `pos`,
// which must be followed by white space or the end of the line; npos when none.
size_t list_marker_end(std::string_view line, size_t pos) {
  size_t end = pos;
  if (end < line.size() && (line[end] == '-' || line[end] == '+' || line[end] == '*')) {
    ++end;
  } else {
    while (end < line.size() && end - pos < 9 && line[end] >= '0' && line[end] <= '9') ++end;
    if (end == pos || end == line.size() || (line[end] != '.' && line[end] != ')'))
      return std::string_view::npos;
    ++end;
  }
  if (end < line.size() && line[end] != ' ' && line[end] != '\t') return std::string_view::npos;
  return end;
}

// Whether a line's content (after its indentation) starts a block of its own, so it
// cannot continue a paragraph lazily. Close enough for the blocks that matter here:
// fences, list markers, quotes and headings.
bool starts_block(std::string_view line, size_t pos) {
  return fence_run(line, pos) || list_marker_end(line, pos) != std::string_view::npos ||
         (pos < line.size() && (line[pos] == '>' || line[pos] == '#'));
}

struct OpenFence {
  size_t col = 0;  // where its run of marks starts
  char mark = 0;
  size_t length = 0;
  size_t container = 0;  // content column of the list item holding it; 0 at the top
};

// The block structure that decides whether a fence is still open: the list items
// the lines stand in (by content column), a paragraph that lines may continue
// lazily, and the open fence. Block quotes are passed over: a fence inside one ends
// with the quote, so it can never reach past the text. The closer appended at the
// open fence's own column closes it whether it stands at the top or in an item.
class FenceScan {
 public:
  explicit FenceScan(Placement where) {
    if (where == Placement::InListEntry) items_.push_back(kListIndent.size());
    paragraph_ = where != Placement::LineStart;
  }

  void feed(std::string_view line) {
    size_t pos = 0, col = 0;
    skip_indent(line, pos, col);
    if (pos == line.size()) {
      blank_before_ = true;
      paragraph_ = false;
      return;
    }
    const bool after_blank = std::exchange(blank_before_, false);
    if (fence_) {
      // A line left of its item ends the item, and the fence with it.
      if (col >= fence_->container) {
        auto run = fence_run(line, pos);
        if (run && col - fence_->container <= 3 && run->mark == fence_->mark &&
            run->length >= fence_->length && blank(run->info))
          fence_.reset();
        return;
      }
      fence_.reset();
    }
    while (!items_.empty() && col < items_.back()) {
      if (paragraph_ && !after_blank && !starts_block(line, pos)) return;  // lazy continuation
      items_.pop_back();
    }
    const size_t base = items_.empty() ? 0 : items_.back();
    if (col - base > 3) return;  // indented code, or a paragraph's continuation
    for (size_t end; (end = list_marker_end(line, pos)) != std::string_view::npos;) {
      const size_t marker_col = col + (end - pos);
      size_t content_pos = end, content_col = marker_col;
      skip_indent(line, content_pos, content_col);
      // Five or more spaces after the marker: the item's text is indented code.
      if (content_pos == line.size() || content_col - marker_col > 4) {
        content_col = marker_col + 1;
        content_pos = std::min(end + 1, line.size());
      }
      items_.push_back(content_col);
      pos = content_pos;
      col = content_col;
    }
    auto run = fence_run(line, pos);
    if (run && (run->mark == '~' || run->info.find('`') == std::string_view::npos)) {
      fence_ = OpenFence{col, run->mark, run->length, items_.empty() ? 0 : items_.back()};
      paragraph_ = false;
    } else {
      paragraph_ = pos < line.size() && line[pos] != '>' && line[pos] != '#';
    }
  }

  const std::optional<OpenFence>& open() const { return fence_; }

 private:
  std::vector<size_t> items_;
  std::optional<OpenFence> fence_;
  bool paragraph_ = false;
  bool blank_before_ = false;
};

// The end of what may stand before a fence inside containers: indentation of any
// depth, block quote markers and list markers ("- ", "1. ", "2) ").
size_t container_prefix(std::string_view line) {
  size_t i = 0;
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i < line.size() && line[i] == '>') {
      ++i;
      continue;
    }
    const size_t end = list_marker_end(line, i);
    if (end == std::string_view::npos || end == line.size()) return i;
    i = end;
  }
}

// Where the info string of a suggestion fence on `line` begins, at any container
// depth; npos when the line opens no suggestion.
size_t suggestion_info_at(std::string_view line) {
  const size_t at = container_prefix(line);
  const auto run = fence_run(line, at);
  if (!run) return std::string_view::npos;
  std::string_view info = text::trim_start(run->info);
  std::string_view word = info.substr(0, info.find_first_of(" \t"));
  if (!text::ascii_iequals(word, "suggestion") &&
      !text::ascii_lower(word.substr(0, 11)).starts_with("suggestion:"))
    return std::string_view::npos;
  return at + run->length;
}

std::optional<OpenFence> fence_left_open(std::string_view text, Placement where) {
  FenceScan scan(where);
  bool first = true;
  text::for_each_line(text, [&](std::string_view line, std::string_view) {
    // The first line of text placed after other text continues that text's line.
    if (!first || where == Placement::LineStart) scan.feed(line);
    first = false;
  });
  return scan.open();
}

void append_closer(std::string& out, const OpenFence& open) {
  if (!out.ends_with('\n')) out += '\n';
  out.append(open.col, ' ');
  out.append(open.length, open.mark);
}

std::string defuse_mentions(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t at = at_sign_at(text, i);
    if (at == 0) {
      out += text[i++];
      continue;
    }
    out.append(text.substr(i, at));
    if (i + at < text.size() && name_start(text[i + at]) && !in_word(text, i))
      out += "\xE2\x80\x8B";  // U+200B ZERO WIDTH SPACE
    i += at;
  }
  return out;
}

// `text` with each line break ("\r\n", "\n" or "\r") turned into one space.
std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += (text[i] == '\n' || text[i] == '\r') ? ' ' : text[i];
  }
  return out;
}

}  // namespace

std::string code_span(std::string_view text) {
  const std::string content = one_line(text);
  size_t longest = 0, run = 0;
  for (char c : content) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  const bool pad = content.starts_with('`') || content.ends_with('`') ||
                   (content.size() > 1 && content.starts_with(' ') && content.ends_with(' ') &&
                    content.find_first_not_of(' ') != std::string::npos);
  const std::string fence(longest + 1, '`');
  return pad ? fence + " " + content + " " + fence : fence + content + fence;
}

std::string model_text(std::string_view text, Placement where) {
  std::string lines;
  lines.reserve(text.size());
  bool first = true;
  text::for_each_line(text, [&](std::string_view line, std::string_view end) {
    size_t info =
        first && where != Placement::LineStart ? std::string_view::npos : suggestion_info_at(line);
    // Later lines of a list entry stand under its text: at the left margin, a blank
    // line and a heading or paragraph would end the list and leave the entry.
    if (!first && where == Placement::InListEntry && !blank(line)) lines += kListIndent;
    first = false;
    if (info == std::string_view::npos) {
      lines += line;
    } else {
      lines += line.substr(0, info);
      lines += "text";
    }
    lines += end;
  });
  close_open_fence(lines, where);
  return defuse_mentions(lines);
}

std::string model_words(std::string_view text) {
  return defuse_mentions(one_line(text));
}

void close_open_fence(std::string& text, Placement where) {
  if (auto open = fence_left_open(text, where)) append_closer(text, *open);
}

std::string shorten(std::string_view text, size_t max_chars, Placement where) {
  const size_t total = text::char_count(text);
  if (total <= max_chars) return std::string(text);
  const auto note = [&](size_t shown, bool after_text) {
    // A list entry's later lines stand under its text, the note among them.
    return fmt::format("{}{}_(shortened: {} of {} characters shown)_", after_text ? "\n\n" : "",
                       where == Placement::InListEntry ? kListIndent : "", shown, total);
  };
  size_t keep = max_chars - std::min(max_chars, text::char_count(note(total, true)));
  for (;;) {
    std::string out(text::take_chars(text, keep));
    close_open_fence(out, where);
    out += note(keep, !out.empty());
    const size_t length = text::char_count(out);
    if (length <= max_chars) return out;
    if (keep == 0) return {};
    // A closer for a fence the cut left open took the room: cut that much more.
    keep -= std::min(keep, length - max_chars);
  }
}

}  // namespace zentrivo::markdown
