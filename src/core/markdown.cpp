#include "core/markdown.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/markdown_scan.hpp"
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

using scan::kListIndent;

// Where the info string of a suggestion fence on `line` begins, at any container
// depth; npos when the line opens no suggestion.
size_t suggestion_info_at(std::string_view line) {
  const size_t at = scan::container_prefix(line);
  const auto run = scan::fence_run(line, at);
  if (!run) return std::string_view::npos;
  std::string_view info = text::trim_start(run->info);
  std::string_view word = info.substr(0, info.find_first_of(" \t"));
  if (!text::ascii_iequals(word, "suggestion") &&
      !text::ascii_lower(word.substr(0, 11)).starts_with("suggestion:"))
    return std::string_view::npos;
  return at + run->length;
}

void append_closer(std::string& out, const scan::OpenFence& open) {
  if (!out.ends_with('\n')) out += '\n';
  out.append(open.col, ' ');
  out.append(open.length, open.mark);
}

constexpr std::string_view kZeroWidthSpace = "\xE2\x80\x8B";  // U+200B

// Appends `text[from, to)` with a zero-width space after each "@" that may start a
// mention, but for those in `kept` (ranges in order; `next` walks them).
void append_defused(std::string& out, std::string_view text, size_t from, size_t to,
                    const std::vector<scan::Range>& kept, size_t& next) {
  for (size_t i = from; i < to;) {
    const size_t at = at_sign_at(text, i);
    if (at == 0) {
      out += text[i++];
      continue;
    }
    out.append(text.substr(i, at));
    while (next < kept.size() && kept[next].end <= i) ++next;
    const bool code = next < kept.size() && kept[next].begin <= i;
    if (!code && i + at < text.size() && name_start(text[i + at]) && !in_word(text, i))
      out += kZeroWidthSpace;
    i += at;
  }
}

// Appends `text[from, to)` as append_defused does, each byte at `escaped` (in order;
// `next_escaped` walks them) written to show as the character it is and open
// nothing: a backtick, bracket or "|" after a backslash, a "<" as "&lt;". A bare
// link that GitHub's reader draws takes a backslash into its address, and the "<"
// after it would open HTML.
void append_escaped(std::string& out, std::string_view text, size_t from, size_t to,
                    const std::vector<size_t>& escaped, size_t& next_escaped,
                    const std::vector<scan::Range>& kept, size_t& next_kept) {
  while (next_escaped < escaped.size() && escaped[next_escaped] < from) ++next_escaped;
  for (; next_escaped < escaped.size() && escaped[next_escaped] < to; ++next_escaped) {
    const size_t at = escaped[next_escaped];
    append_defused(out, text, from, at, kept, next_kept);
    if (text[at] == '<' || text[at] == '\\') {  // "\<" where a bare link takes the "\"
      out += "&lt;";
      from = text.find('<', at) + 1;
    } else {
      out += '\\';
      from = at;
    }
  }
  append_defused(out, text, from, to, kept, next_kept);
}

// Which lines of `text` (as `r` reads it, placed `where`) begin a line of the comment
// with what GitLab's quick-action reader runs ("/"), or with what it skips from to
// a later line: a quote (">>>") or an HTML block, a "<" whose first ">" after it,
// however many lines on, ends a line (the comment goes on after the text). What it
// skips may take in the first line of a fence it would skip, and it then runs the
// fence's lines.
std::vector<bool> gitlab_reads(std::string_view text, const scan::Reading& r, Placement where) {
  std::vector<bool> reads(r.lines.size(), false);
  size_t closed = 0;  // the first ">" at or after the line, found once for all
  for (size_t i = where == Placement::LineStart ? 0 : 1; i < r.lines.size(); ++i) {
    const std::string_view line = text.substr(r.lines[i].begin, r.lines[i].size);
    if (line.starts_with('/') || line.starts_with(">>>")) {
      reads[i] = true;
    } else if (line.starts_with('<')) {
      const size_t at = r.lines[i].begin;
      if (closed <= at) closed = std::min(text.find('>', at), text.size());
      reads[i] = closed == text.size() ||
                 (closed > at + 1 && (closed + 1 == text.size() || text[closed + 1] == '\n' ||
                                      text[closed + 1] == '\r'));
    }
  }
  return reads;
}

// `text` (Markdown placed `where`, laid out and with its fences closed) as it may be
// posted: mentions defused outside code and addresses, no HTML opened outside code,
// and no line of it beginning with what GitLab's quick-action reader acts on
// outside a fence GitLab skips.
//
// The text opens no HTML: a "<" that may open a tag, a comment, a declaration, CDATA
// or a processing instruction, outside code, is written "&lt;", which shows as the
// character. The readers end HTML blocks each its own way, and a block left open
// would hide the program's words after the text.
//
// A "/" at the margin is a quick action to GitLab and a command to the bots that
// read comments elsewhere: outside code a backslash escape shows the same "/" (an
// invisible character would ride along into whatever a reader copies). From a
// ">>>" there, or a "<" GitLab takes for an HTML block's start, GitLab skips to a
// later line, which may take in the first line of a fence it would skip and then
// run the fence's lines: outside code a space goes before them, which a
// paragraph's line drops. In a code span that surely reaches it (no host may
// begin a block on the way) the line break before such a line goes, which the span
// shows as a space anyway (so does one before a line of a span that begins with
// "<", where a host could take it for an HTML block's start); in a fence GitLab
// does not skip, the fence moves one column in, which CommonMark takes back from
// each of its lines, so the code still shows byte for byte.
std::string finish(std::string_view text, Placement where) {
  const scan::Reading r = scan::read(text, where);
  const std::vector<bool> at_margin = gitlab_reads(text, r, where);
  std::vector<bool> moved(r.fences.size(), false);
  for (size_t i = 0; i < r.lines.size(); ++i) {
    const scan::Line& l = r.lines[i];
    if (l.kind == scan::Line::Kind::FenceBody && at_margin[i] && !r.fences[l.fence].verbatim &&
        r.fences[l.fence].col == 0)
      moved[l.fence] = true;
  }
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  size_t kept = 0, tag = 0;
  for (size_t i = 0; i < r.lines.size(); ++i) {
    const scan::Line& l = r.lines[i];
    size_t from = l.begin;
    switch (l.kind) {
      case scan::Line::Kind::FenceOpen:
      case scan::Line::Kind::FenceClose:
        // A closer indented by three spaces would close nothing at four.
        if (moved[l.fence] && l.size > 0 && text[l.begin] != ' ' && text[l.begin] != '\t')
          out += ' ';
        break;
      case scan::Line::Kind::FenceBody:
        // A fence opened one to three columns in takes the space back from its lines.
        if ((moved[l.fence] && l.size > 0) || (at_margin[i] && !r.fences[l.fence].verbatim))
          out += ' ';
        break;
      case scan::Line::Kind::Text: {
        const std::string_view line = text.substr(l.begin, l.size);
        const size_t indent = std::min(line.find_first_not_of(" \t"), line.size());
        if (l.in_code_span && (at_margin[i] || line.substr(indent).starts_with('<'))) {
          out.resize(out.size() - r.lines[i - 1].ending);
          out += ' ';
          from += indent;
        } else if (at_margin[i] && line[0] == '/') {
          out += '\\';
        } else if (at_margin[i] && !std::binary_search(r.tags.begin(), r.tags.end(), l.begin)) {
          out += ' ';
        }
        break;
      }
      case scan::Line::Kind::Blank:
      case scan::Line::Kind::IndentedCode:
        break;
    }
    append_escaped(out, text, from, l.begin + l.size, r.tags, tag, r.kept, kept);
    out.append(text.substr(l.begin + l.size, l.ending));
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

// Words that stand inside a line: a zero-width space after each "@" outside `kept`
// that may start a mention, and each byte at `loose` escaped (a backtick, bracket or
// "<" that opens nothing among the words could open something with the text that
// follows them on the line, and a "<" may open HTML; escaped, it stays the
// character it shows as).
std::string escaped_words(std::string_view line, const std::vector<size_t>& loose,
                          const std::vector<scan::Range>& kept) {
  std::string out;
  out.reserve(line.size() + line.size() / 8);
  size_t next_loose = 0, next_kept = 0;
  append_escaped(out, line, 0, line.size(), loose, next_loose, kept, next_kept);
  return out;
}

}  // namespace

std::string code_span(std::string_view text) {
  const std::string content = one_line(text);
  size_t longest = 0, run = 0;
  std::bitset<scan::kLongestClosingRun + 1> taken;
  for (size_t i = 0; i <= content.size(); ++i) {
    if (i < content.size() && content[i] == '`') {
      ++run;
      continue;
    }
    longest = std::max(longest, run);
    if (run <= scan::kLongestClosingRun) taken.set(run);
    run = 0;
  }
  // A fence past the longest run that GitHub's reader closes would leave the text
  // shown as Markdown: then the shortest length no run inside has; with none left,
  // the text stands as words, a "|" escaped too: in a table's cell (where a caller
  // has put the escape the cell needs before each) it must not split the row.
  size_t fence_length = longest + 1;
  if (fence_length > scan::kLongestClosingRun) {
    fence_length = 1;
    while (fence_length <= scan::kLongestClosingRun && taken[fence_length]) ++fence_length;
    if (fence_length > scan::kLongestClosingRun)
      return escaped_words(content, scan::every_opener(content, "`[]<|"), {});
  }
  const bool pad = content.starts_with('`') || content.ends_with('`') ||
                   (content.size() > 1 && content.starts_with(' ') && content.ends_with(' ') &&
                    content.find_first_not_of(' ') != std::string::npos);
  const std::string fence(fence_length, '`');
  return pad ? fence + " " + content + " " + fence : fence + content + fence;
}

std::string model_text(std::string_view text, Placement where) {
  std::string lines;
  lines.reserve(text.size());
  size_t index = 0;
  text::for_each_line(text, [&](std::string_view line, std::string_view end) {
    const bool first = index++ == 0;
    size_t info =
        first && where != Placement::LineStart ? std::string_view::npos : suggestion_info_at(line);
    // Later lines of a list entry stand under its text: at the left margin, a blank
    // line and a heading or paragraph would end the list and leave the entry.
    if (!first && where == Placement::InListEntry && !blank(line)) lines += kListIndent;
    // A delimiter row right under a line the comment began would make that line a
    // table's header, split into cells where the comment's own code spans hold a
    // pipe; escaped, it shows as the text it is.
    if (index == 2 && where != Placement::LineStart && scan::delimiter_row_like(line)) {
      const size_t mark = line.find_first_not_of(" \t");
      lines += line.substr(0, mark);
      lines += '\\';
      line.remove_prefix(mark);
    }
    if (info == std::string_view::npos) {
      lines += line;
    } else {
      lines += line.substr(0, info);
      lines += "text";
    }
    lines += end;
  });
  close_open_fence(lines, where);
  return finish(lines, where);
}

std::string model_words(std::string_view text) {
  const std::string line = one_line(text);
  const scan::Words words = scan::read_words(line);
  return escaped_words(line, words.loose, words.kept);
}

void close_open_fence(std::string& text, Placement where) {
  const std::vector<scan::FenceCloser> closers = scan::fence_closers(text, where);
  if (closers.empty()) return;
  std::string out;
  out.reserve(text.size() + 8 * closers.size());
  size_t from = 0;
  for (const scan::FenceCloser& c : closers) {
    out.append(text, from, c.at - from);
    from = c.at;
    switch (c.kind) {
      case scan::FenceCloser::Kind::Append:
        append_closer(out, c.fence);
        break;
      case scan::FenceCloser::Kind::Insert:
        out.append(c.fence.col, ' ');
        out.append(c.fence.length, c.fence.mark);
        out += '\n';
        break;
      case scan::FenceCloser::Kind::Indent:
        out.append(c.fence.col, ' ');
        from += c.indent;
        break;
    }
  }
  out.append(text, from);
  text = std::move(out);
}

std::string model_text_then(std::string_view text, std::string_view joint, std::string_view words,
                            Placement where) {
  std::string said = model_text(text, where);
  const scan::Reading ending = scan::read(said, where);
  auto last = ending.lines.rbegin();
  while (last != ending.lines.rend() && last->kind == scan::Line::Kind::Blank) ++last;
  // A fence opened in an item a host may not have may be text to that host.
  const auto as_text = [&](const scan::Line& l) {
    using Kind = scan::Line::Kind;
    return l.kind == Kind::Text || ((l.kind == Kind::FenceOpen || l.kind == Kind::FenceBody ||
                                     l.kind == Kind::FenceClose) &&
                                    !ending.fences[l.fence].code);
  };
  const bool text_line = last != ending.lines.rend() && as_text(*last);
  // Only on the text's one line are the words read with it for sure: a later line
  // may be a quote's, or code this reading passes over (after a heading, in a
  // quote), or the start of a block a host reads otherwise. So is a line that
  // begins the comment's and holds a quote.
  bool alone = last == ending.lines.rend();
  if (text_line && last == ending.lines.rend() - 1) {
    const std::string_view line = std::string_view(said).substr(last->begin, last->size);
    alone = where != Placement::LineStart ||
            line.substr(0, scan::container_prefix(line)).find('>') == std::string_view::npos;
  }
  if (alone) {
    std::string all = said;
    all += joint;
    const size_t from = all.size();
    all += words;
    // A backtick the text leaves unpaired would pair with one of the words', and
    // show them as code, in any reading: a table row's cells (where no table is,
    // the row is a line) or a paragraph read no way for sure.
    const scan::Reading r = scan::read(all, where);
    if (std::none_of(r.spanned.begin(), r.spanned.end(),
                     [&](const scan::Range& k) { return k.begin < from && k.end > from; }))
      return all;
  }
  // After code, a line of their own; after text, a paragraph of their own, which
  // ends whatever the text left open (a code span, a quote, a list).
  if (!said.ends_with('\n')) said += '\n';  // after a "\r", the two end one line
  if (text_line) said += '\n';
  if (where == Placement::InListEntry) said += kListIndent;
  said += words;
  return said;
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
    std::string cut(text::take_chars(text, keep));
    close_open_fence(cut, where);
    // Cut short, a code span may have lost its end and the mentions in it their code.
    std::string out = finish(cut, where);
    out += note(keep, !out.empty());
    const size_t length = text::char_count(out);
    if (length <= max_chars) return out;
    if (keep == 0) return {};
    // What closing and reading the cut text added took the room: cut that much more.
    keep -= std::min(keep, length - max_chars);
  }
}

}  // namespace zentrivo::markdown
