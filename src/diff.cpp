/*
 * Splits a unified diff into one section per file and maps each file's lines to their old and new
 * line numbers. A DiffWalker takes the lines one by one, in order, and uses its current file, line
 * counters and remaining hunk counts to tell content from headers. split_spans drives it to find
 * section borders as offsets, so the section functions need the same diff text the spans came
 * from. The by-file functions collect line numbers or texts in a separate walk.
 */
#include "diff.hpp"

#include <cstring>

#include "core/text.hpp"

namespace zentrivo::diff {
namespace {

constexpr std::string_view kGitHeader = "diff --git ";

// The marker counts only at a line start. Hunk content carries a one-character prefix, so a
// changed line that quotes this text does not switch the mode.
bool is_header_mode(std::string_view diff) {
  return diff.starts_with(kGitHeader) || diff.find("\ndiff --git ") != std::string_view::npos;
}

// Reads an unsigned decimal at `pos`; false when there are no digits or it overflows.
bool read_number(std::string_view s, size_t& pos, uint64_t& out) {
  size_t start = pos;
  uint64_t v = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    uint64_t d = static_cast<uint64_t>(s[pos] - '0');
    // Tests before multiplying, so v never wraps: at v = 1844674407370955161 a next digit 5 still
    // fits and 6 is refused. On this exit `out` is untouched.
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
    ++pos;
  }
  out = v;
  return pos > start;
}

// "@@ -a[,b] +c[,d] @@": the old and new line counts (an omitted count is 1).
bool hunk_counts(std::string_view line, uint64_t& old_count, uint64_t& new_count) {
  size_t pos = 0;
  // Moves `pos` only on a match, so a missing "," leaves it in place for the next literal. "@@
  // -3,2 +7 @@" gives counts 2 and 1. After a false result the counts may be partly written.
  auto eat = [&](std::string_view lit) {
    if (line.substr(pos, lit.size()) != lit) return false;
    pos += lit.size();
    return true;
  };
  uint64_t ignored = 0;
  if (!eat("@@ -") || !read_number(line, pos, ignored)) return false;
  old_count = 1;
  if (eat(",") && !read_number(line, pos, old_count)) return false;
  if (!eat(" +") || !read_number(line, pos, ignored)) return false;
  new_count = 1;
  if (eat(",") && !read_number(line, pos, new_count)) return false;
  return eat(" @@");
}

// End of a C-quoted string starting at text[0] == '"': the index of its closing
// quote, or npos.
size_t closing_quote(std::string_view text) {
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      // The escaped character is skipped, so \" does not end the string. A backslash as the last
      // character runs past the end and gives npos.
      ++i;
    } else if (text[i] == '"') {
      return i;
    }
  }
  return std::string_view::npos;
}

std::string drop_b_prefix(std::string s) {
  if (s.size() >= 2 && s.starts_with("b/")) s.erase(0, 2);
  return s;
}

// The new-side path named by a "diff --git " header (text after the prefix); empty
// when it names none.
std::string header_path(std::string_view rest) {
  if (!rest.empty() && rest.front() == '"') {
    // Quoted old side: the new side follows its closing quote, so a " b/" inside the
    // quoted old name cannot be mistaken for the separator.
    size_t close = closing_quote(rest);
    if (close != std::string_view::npos) {
      std::string_view after = text::trim(rest.substr(close + 1));
      if (after.starts_with("\"b/")) return drop_b_prefix(unquote_path(after));
      if (after.starts_with("b/")) return std::string(after.substr(2));
    }
  }
  // The leading space is part of the search, so a directory b inside "a/b/x" does not match. "a/x
  // b/y" gives "y".
  size_t k = rest.find(" b/");
  if (k != std::string_view::npos) {
    std::string_view p = text::trim(rest.substr(k + 3));
    if (!p.empty()) return std::string(p);
  }
  k = rest.find(" \"b/");
  if (k != std::string_view::npos) {
    // k + 1 skips only the space, because unquote_path needs the opening quote at the front. The
    // prefix goes afterwards, as it sits inside the quotes.
    return drop_b_prefix(unquote_path(text::trim(rest.substr(k + 1))));
  }
  return {};
}

}  // namespace

// For "@@ -3,2 +7 @@" the marker '-' gives 3 and '+' gives 7. A missing marker, no digits or an
// overflowing number all give 0.
uint64_t hunk_start(std::string_view line, char marker) {
  size_t first = line.find(marker);
  if (first == std::string_view::npos) return 0;
  size_t pos = first + 1;
  uint64_t v = 0;
  // A run that stops at the next marker or any non-digit is read the same way.
  if (!read_number(line, pos, v)) return 0;
  return v;
}

// Text without an opening or a closing quote comes back unchanged; whatever follows the closing
// quote is dropped.
std::string unquote_path(std::string_view text) {
  if (text.empty() || text.front() != '"') return std::string(text);
  size_t close = closing_quote(text);
  if (close == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(close);
  for (size_t i = 1; i < close; ++i) {
    char c = text[i];
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    // Stays below `close`: closing_quote skips the same escaped characters, so a backslash before
    // `close` always has a partner there.
    char e = text[++i];
    switch (e) {
      case 'a':
        out.push_back('\a');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'v':
        out.push_back('\v');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'r':
        out.push_back('\r');
        break;
      default:
        if (e >= '0' && e <= '7') {
          unsigned v = 0;
          size_t n = 0;
          // Up to three octal digits make one byte: \303\251 becomes bytes 195 and 169, the UTF-8
          // form of é.
          while (n < 3 && i < close && text[i] >= '0' && text[i] <= '7') {
            v = v * 8 + static_cast<unsigned>(text[i] - '0');
            ++i;
            ++n;
          }
          // The loop stops one past the last digit, and the outer ++i would then skip a character.
          --i;
          out.push_back(static_cast<char>(v & 0xFF));
        } else {
          out.push_back(e);  // \" \\ and anything unknown stand for themselves
        }
    }
  }
  return out;
}

std::optional<std::string> plus_header_path(std::string_view rest) {
  std::string_view t = text::trim(rest);
  std::string p = t.starts_with('"') ? unquote_path(t) : std::string(t);
  p = drop_b_prefix(std::move(p));
  // A deleted file has no new side. The walker's file becomes empty, so the lines that follow are
  // not classified as content.
  if (p == "/dev/null") return std::nullopt;
  return p;
}

// Inside a hunk the remaining counts decide, not the look of the line: an added "++ x" arrives as
// "+++ x" and must not be read as a file header. With "@@ -10,2 +10,3 @@", the lines " a", "+b", "
// c" take new numbers 10, 11, 12, and the remaining counts go from 2/3 through 1/2 and 1/1 to 0/0,
// which ends the hunk.
DiffLine DiffWalker::feed(std::string_view line) {
  if (in_hunk_) {
    if (line.empty()) return {LineKind::Other, line, old_, new_};
    char c = line.front();
    if (c == ' ' || c == '+' || c == '-') {
      // Filled before the counters move, so the result carries this line's own numbers.
      DiffLine d{LineKind::Other, line, old_, new_};
      bool old_side = c != '+';
      bool new_side = c != '-';
      if (old_side && left_old_) --left_old_;
      if (new_side && left_new_) --left_new_;
      // Without a file the line stays Other, but the counts above have already dropped, so the end
      // of the hunk is still found.
      if (file_) {
        d.kind = c == ' ' ? LineKind::Context : c == '+' ? LineKind::Added : LineKind::Removed;
        old_ += old_side;
        new_ += new_side;
      }
      if (!left_old_ && !left_new_) in_hunk_ = false;
      return d;
    }
    if (c == '\\') return {LineKind::Other, line, old_, new_};
    in_hunk_ = false;  // truncated hunk: this line belongs to what follows
  }
  return header_line(line);
}

DiffLine DiffWalker::header_line(std::string_view line) {
  DiffLine d{LineKind::Other, line, old_, new_};
  if (line.size() >= 4 && line.starts_with("+++ ")) {
    file_ = plus_header_path(line.substr(4));
    d.kind = LineKind::FileHeader;
    return d;
  }
  if (line.size() >= 2 && line.starts_with("@@")) {
    new_ = hunk_start(line, '+');
    old_ = hunk_start(line, '-');
    uint64_t oc = 0, nc = 0;
    // When the counts cannot be read or are both zero, in_hunk_ stays false and the following
    // lines are classified by first character in the switch below.
    if (hunk_counts(line, oc, nc) && (oc || nc)) {
      in_hunk_ = true;
      left_old_ = oc;
      left_new_ = nc;
    }
    d.kind = LineKind::HunkHeader;
    d.old_line = old_;
    d.new_line = new_;
    return d;
  }
  if (!file_ || line.empty()) return d;
  switch (line.front()) {
    case ' ':
      d.kind = LineKind::Context;
      ++old_;
      ++new_;
      break;
    case '+':
      d.kind = LineKind::Added;
      ++new_;
      break;
    case '-':
      d.kind = LineKind::Removed;
      ++old_;
      break;
    default:
      break;
  }
  return d;
}

std::vector<SectionSpan> split_spans(std::string_view diff) {
  std::vector<SectionSpan> spans;
  // Whether the section at the back already took its path from a "+++ " line.
  std::vector<bool> has_plus_path;
  const bool header_mode = is_header_mode(diff);
  DiffWalker walker;
  size_t prev_begin = 0;
  bool prev_is_minus = false;
  bool first = true;
  // The end is provisional and is set once all starts are known. Both vectors grow together, so
  // has_plus_path.back() describes spans.back().
  auto open = [&](size_t at, std::string path) {
    spans.push_back({std::move(path), at, at, false});
    has_plus_path.push_back(false);
  };

  size_t pos = 0;
  while (pos < diff.size()) {
    size_t nl = diff.find('\n', pos);
    size_t next = nl == std::string_view::npos ? diff.size() : nl + 1;
    size_t end = nl == std::string_view::npos ? diff.size() : nl;
    // Only a carriage return before a line feed is stripped; a last line without a line feed keeps
    // its own.
    if (nl != std::string_view::npos && end > pos && diff[end - 1] == '\r') --end;
    std::string_view line = diff.substr(pos, end - pos);

    if (header_mode && line.starts_with(kGitHeader)) {
      open(pos, header_path(line.substr(kGitHeader.size())));
    }
    DiffLine d = walker.feed(line);
    if (d.kind == LineKind::FileHeader) {
      if (!header_mode) {
        // The section starts at the "--- " line when that comes directly before: in "--- a/x\n+++
        // b/x\n" the file header is at 8 and the section begins at 0.
        if (!first && prev_is_minus) {
          open(prev_begin, {});
        } else {
          open(pos, {});
        }
      }
      if (!spans.empty() && !has_plus_path.back()) {
        has_plus_path.back() = true;
        // A path from the git header wins, so a deleted file keeps its name although its "+++ "
        // line is /dev/null.
        if (spans.back().path.empty()) spans.back().path = walker.file().value_or("");
      }
    }
    prev_begin = pos;
    prev_is_minus = line.starts_with("--- ");
    first = false;
    pos = next;
  }

  // With no section start, even for an empty diff, the whole text becomes one verbatim span.
  if (spans.empty()) return {SectionSpan{{}, 0, diff.size(), true}};
  for (size_t i = 0; i + 1 < spans.size(); ++i) spans[i].end = spans[i + 1].begin;
  spans.back().end = diff.size();
  // Text before the first section gets a span without a path, so the spans cover the diff without
  // gaps.
  if (spans.front().begin > 0) spans.insert(spans.begin(), SectionSpan{{}, 0, spans.front().begin});
  return spans;
}

namespace {
// A section made of one empty line joins to the empty text, which gets no final
// line feed.
bool is_single_empty_line(std::string_view raw) {
  return raw == "\n" || raw == "\r\n";
}
}  // namespace

// Verbatim spans are copied byte for byte. Others get each CRLF turned into a line feed and a
// final line feed if missing: "a\r\nb" becomes "a\nb\n". A lone carriage return is kept.
void append_section_text(std::string& out, std::string_view diff, const SectionSpan& s) {
  std::string_view raw = diff.substr(s.begin, s.end - s.begin);
  if (s.verbatim) {
    out.append(raw);
    return;
  }
  if (is_single_empty_line(raw)) return;
  size_t pos = 0;
  while (pos < raw.size()) {
    size_t cr = raw.find("\r\n", pos);
    if (cr == std::string_view::npos) {
      out.append(raw.substr(pos));
      break;
    }
    out.append(raw.substr(pos, cr - pos));
    out.push_back('\n');
    pos = cr + 2;
  }
  if (!raw.empty() && raw.back() != '\n') out.push_back('\n');
}

std::string section_text(std::string_view diff, const SectionSpan& s) {
  std::string out;
  out.reserve(s.end - s.begin + 1);
  append_section_text(out, diff, s);
  return out;
}

// Counts what append_section_text would write without building it, so the two must change
// together. For "a\r\nb": 4 characters, less 1 for the CRLF, plus 1 for the final line feed, gives
// 4.
size_t section_char_count(std::string_view diff, const SectionSpan& s) {
  std::string_view raw = diff.substr(s.begin, s.end - s.begin);
  if (s.verbatim) return text::char_count(raw);
  if (is_single_empty_line(raw)) return 0;
  size_t n = text::char_count(raw);
  for (size_t cr = raw.find("\r\n"); cr != std::string_view::npos; cr = raw.find("\r\n", cr + 2)) {
    --n;
  }
  if (!raw.empty() && raw.back() != '\n') ++n;
  return n;
}

std::vector<DiffSection> split_diff(std::string_view diff) {
  std::vector<SectionSpan> spans = split_spans(diff);
  std::vector<DiffSection> out;
  out.reserve(spans.size());
  // Moving the path out first does no harm, since section_text reads only the offsets and the
  // verbatim flag.
  for (auto& s : spans) out.push_back({std::move(s.path), section_text(diff, s)});
  return out;
}

namespace {
// Passes on only lines that exist on the new side of a known file; removed lines have no new
// number to serve as a key.
template <class Record>
void walk_recorded(std::string_view diff, Record&& record) {
  walk_diff(diff, [&](const DiffLine& d, const std::optional<std::string>& file) {
    if ((d.kind == LineKind::Context || d.kind == LineKind::Added) && file) record(*file, d);
  });
}
}  // namespace

LineSets commentable_lines_by_file(std::string_view diff) {
  LineSets out;
  walk_recorded(diff, [&](const std::string& f, const DiffLine& d) { out[f].insert(d.new_line); });
  return out;
}

LineSets added_lines_by_file(std::string_view diff) {
  LineSets out;
  walk_recorded(diff, [&](const std::string& f, const DiffLine& d) {
    // Tested before out[f] is touched, so a file with context lines only gets no empty entry.
    if (d.kind == LineKind::Added) out[f].insert(d.new_line);
  });
  return out;
}

LineTexts new_side_lines_by_file(std::string_view diff) {
  LineTexts out;
  walk_recorded(diff, [&](const std::string& f, const DiffLine& d) {
    // If a new-side number occurs twice for a file, the later text replaces the earlier one.
    out[f].insert_or_assign(d.new_line, std::string(d.content()));
  });
  return out;
}

LinePairs line_pairs_by_file(std::string_view diff) {
  LinePairs out;
  walk_recorded(diff, [&](const std::string& f, const DiffLine& d) {
    // An added line has no old counterpart; its old_line is the old-side counter at that place, so
    // the flag must be checked before treating the two numbers as a pair.
    out[f].insert_or_assign(d.new_line, LinePair{d.old_line, d.kind == LineKind::Added});
  });
  return out;
}

}  // namespace zentrivo::diff
