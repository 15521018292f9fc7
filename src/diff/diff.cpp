#include "diff/diff.hpp"

#include <bit>
#include <cstring>

#include "core/byte_vectors.hpp"
#include "core/text.hpp"

namespace zentrivo::diff {
namespace {

constexpr std::string_view kGitHeader = "diff --git ";

bool is_header_mode(std::string_view diff) {
  return diff.starts_with(kGitHeader) || diff.find("\ndiff --git ") != std::string_view::npos;
}

// Reads an unsigned decimal at `pos`; false when there are no digits or it overflows.
bool read_number(std::string_view s, size_t& pos, uint64_t& out) {
  size_t start = pos;
  uint64_t v = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    uint64_t d = static_cast<uint64_t>(s[pos] - '0');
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
  size_t k = rest.find(" b/");
  if (k != std::string_view::npos) {
    std::string_view p = text::trim(rest.substr(k + 3));
    if (!p.empty()) return std::string(p);
  }
  k = rest.find(" \"b/");
  if (k != std::string_view::npos) {
    return drop_b_prefix(unquote_path(text::trim(rest.substr(k + 1))));
  }
  return {};
}

}  // namespace

uint64_t hunk_start(std::string_view line, char marker) {
  size_t first = line.find(marker);
  if (first == std::string_view::npos) return 0;
  size_t pos = first + 1;
  uint64_t v = 0;
  // A run that stops at the next marker or any non-digit is read the same way.
  if (!read_number(line, pos, v)) return 0;
  return v;
}

bool looks_like_diff(std::string_view text) {
  bool found = false;
  size_t pos = 0;
  while (!found && pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
    found = line.starts_with("diff --git ") || line.starts_with("--- ") ||
            line.starts_with("+++ ") || line.starts_with("@@ ");
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
  }
  return found;
}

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
    char e = text[++i];
    // git's C escapes; octal ones carry the bytes of non-ASCII names.
    static constexpr std::string_view kLetters = "abtnvfr";
    static constexpr std::string_view kBytes = "\a\b\t\n\v\f\r";
    if (size_t k = kLetters.find(e); k != std::string_view::npos) {
      out.push_back(kBytes[k]);
    } else if (e >= '0' && e <= '7') {
      unsigned v = 0;
      for (size_t n = 0; n < 3 && i < close && text[i] >= '0' && text[i] <= '7'; ++n, ++i) {
        v = v * 8 + static_cast<unsigned>(text[i] - '0');
      }
      --i;
      out.push_back(static_cast<char>(v & 0xFF));
    } else {
      out.push_back(e);  // \" \\ and anything unknown stand for themselves
    }
  }
  return out;
}

std::optional<std::string> plus_header_path(std::string_view rest) {
  std::string_view t = text::trim(rest);
  std::string p = t.starts_with('"') ? unquote_path(t) : std::string(t);
  p = drop_b_prefix(std::move(p));
  if (p == "/dev/null") return std::nullopt;
  return p;
}

DiffLine DiffWalker::other_line(std::string_view line) {
  if (in_hunk_) {
    if (line.front() == '\\') return {LineKind::Other, line, old_, new_};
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

size_t count_chars(std::string_view s) {
  // Eight bytes at a time: a continuation byte is 10xxxxxx, every other byte starts
  // a character (the same count as text::char_count, also on invalid bytes). The
  // per-byte flags are summed in byte lanes, folded before a lane can overflow, so
  // no popcount instruction is needed.
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  size_t continuation = 0;
  size_t i = 0;
  while (i + 8 <= s.size()) {
    uint64_t lanes = 0;
    for (int k = 0; k < 255 && i + 8 <= s.size(); ++k, i += 8) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      lanes += (w & ~(w << 1) & kHigh) >> 7;
    }
    // Widen to four 16-bit lanes (each at most 510), then add them up.
    uint64_t pairs = (lanes & 0x00FF00FF00FF00FFULL) + ((lanes >> 8) & 0x00FF00FF00FF00FFULL);
    continuation += static_cast<size_t>((pairs * 0x0001000100010001ULL) >> 48);
  }
  for (; i < s.size(); ++i) continuation += (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
  return s.size() - continuation;
}

namespace {

// The line feeds of a text in order, found 64 bytes at a time, and the UTF-8
// continuation bytes before a place, so that the characters between any two line
// starts follow from two counts without reading the bytes between them again. A
// diff of a hundred megabytes has millions of short lines, where a search call per
// line costs more than the search itself.
class LineFeeds {
 public:
  static constexpr size_t npos = std::string_view::npos;

  explicit LineFeeds(std::string_view text) : text_(text) { load(0); }

  // The next line feed; npos after the last.
  size_t next() {
    while (feeds_ == 0) {
      if (block_ + kBlock >= text_.size()) return npos;
      continuation_ += count64(high_);
      high_ = 0;
      load(block_ + kBlock);
    }
    const size_t at = block_ + static_cast<size_t>(std::countr_zero(feeds_));
    feeds_ &= feeds_ - 1;
    return at;
  }

  // Continuation bytes before `pos`, which lies between the start of the line whose
  // line feed `next` returned last (or of the last line, once it returned npos) and
  // that line feed (or the end of the text).
  size_t continuation_before(size_t pos) const {
    if (pos >= block_) {
      if (high_ == 0) return continuation_;
      const size_t in_block = pos - block_;
      const uint64_t before = in_block >= kBlock ? ~uint64_t{0} : (uint64_t{1} << in_block) - 1;
      return continuation_ + count64(high_ & before);
    }
    // The line began in an earlier block: take its bytes there back out.
    size_t n = continuation_;
    for (size_t i = pos; i < block_; ++i)
      n -= (static_cast<unsigned char>(text_[i]) & 0xC0) == 0x80;
    return n;
  }

 private:
  static constexpr size_t kBlock = 64;

  static size_t count64(uint64_t x) {
    return x == 0 ? 0
                  : bytes::count_bits(static_cast<uint32_t>(x)) +
                        bytes::count_bits(static_cast<uint32_t>(x >> 32));
  }

  static uint64_t wide(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return uint64_t{a} | uint64_t{b} << 16 | uint64_t{c} << 32 | uint64_t{d} << 48;
  }

  void load(size_t at) {
    block_ = at;
    const char* p = text_.data() + at;
    char tail[kBlock];
    if (text_.size() - at < kBlock) {
      // The last piece, padded with bytes that are neither line feeds nor
      // continuation bytes.
      std::memset(tail, 0, kBlock);
      if (text_.size() > at) std::memcpy(tail, p, text_.size() - at);
      p = tail;
    }
    const bytes::Bytes v0 = bytes::load(p), v1 = bytes::load(p + 16), v2 = bytes::load(p + 32),
                       v3 = bytes::load(p + 48);
    const bytes::Bytes nl = bytes::splat('\n');
    feeds_ = wide(bytes::bits(v0 == nl), bytes::bits(v1 == nl), bytes::bits(v2 == nl),
                  bytes::bits(v3 == nl));
    // Most diffs are ASCII text: a block without a high bit has nothing to count.
    if (bytes::bits(v0 | v1 | v2 | v3) == 0) return;
    // 10xxxxxx is -128..-65 as a signed byte.
    const bytes::Bytes top = bytes::splat(-64);
    high_ = wide(bytes::bits(v0 < top), bytes::bits(v1 < top), bytes::bits(v2 < top),
                 bytes::bits(v3 < top));
  }

  std::string_view text_;
  size_t block_ = 0;
  uint64_t feeds_ = 0;       // line feeds of the block not yet returned
  uint64_t high_ = 0;        // continuation bytes of the block
  size_t continuation_ = 0;  // continuation bytes before the block
};

// A place in the diff at a line start, with what lies before it.
struct Mark {
  size_t pos = 0;
  size_t continuation = 0;
  size_t crlf = 0;  // line feeds with a carriage return before them
};

// The lines of a diff, split as for_each_line splits them, with the marks of their
// starts when asked.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text), feeds_(text) {}

  // Moves to the next line; false after the last.
  bool next() {
    crlf_ += cr_;
    pos_ = next_;
    if (pos_ >= text_.size()) return false;
    nl_ = feeds_.next();
    if (nl_ == LineFeeds::npos) {
      cr_ = false;
      end_ = next_ = text_.size();
    } else {
      cr_ = nl_ > pos_ && text_[nl_ - 1] == '\r';
      end_ = nl_ - cr_;
      next_ = nl_ + 1;
    }
    return true;
  }
  // The line without its line end.
  std::string_view line() const { return {text_.data() + pos_, end_ - pos_}; }
  // Where this line starts, and where the next one does (the end after the last).
  Mark start() const { return {pos_, feeds_.continuation_before(pos_), crlf_}; }
  Mark after() const {
    return {next_, feeds_.continuation_before(nl_ == LineFeeds::npos ? text_.size() : nl_),
            crlf_ + cr_};
  }
  // The end of the text, once `next` has returned false.
  Mark end() const { return {text_.size(), feeds_.continuation_before(text_.size()), crlf_}; }

 private:
  std::string_view text_;
  LineFeeds feeds_;
  size_t pos_ = 0, end_ = 0, nl_ = 0, next_ = 0;
  size_t crlf_ = 0;  // before this line
  bool cr_ = false;
};

// Builds the spans in one walk over the lines: each section is walked on its own
// by the shared walker, for its added lines and, in header mode, for the path a
// header without one takes from the first "+++ " line.
class SpanBuilder {
 public:
  explicit SpanBuilder(std::string_view diff) : diff_(diff) {}

  void open(const Mark& at, std::string path, bool path_from_plus) {
    close(at);
    spans_.push_back({std::move(path), at.pos, at.pos, false});
    begin_ = at;
    cut_.reset();
    added_ = 0;
    walker_ = DiffWalker{};
    path_from_plus_ = path_from_plus;
  }

  // The current line of `lines`, a line of the open section. Inlined into the walk:
  // a call per line of a large diff costs as much as reading the line.
  [[gnu::always_inline]] void line(const Lines& lines) {
    const std::string_view line = lines.line();
    const LineKind kind = walker_.feed(line).kind;
    if (kind == LineKind::Added) {
      ++added_;
    } else if (kind != LineKind::Context && kind != LineKind::Removed) {
      other_line(kind, line, lines.after());
    }
  }

  std::vector<SectionSpan> finish(const Mark& end) {
    close(end);
    if (!spans_.empty() && spans_.front().path.empty() &&
        spans_.front().begin == spans_.front().end)
      spans_.erase(spans_.begin());
    return std::move(spans_);
  }

 private:
  // Kept apart from the lines of hunks, which are nearly all the lines there are.
  [[gnu::noinline]] void other_line(LineKind kind, std::string_view line, const Mark& after) {
    if (kind == LineKind::FileHeader) {
      if (path_from_plus_) spans_.back().path = walker_.file().value_or("");
      path_from_plus_ = false;
      return;
    }
    if (kind != LineKind::Other || line.empty()) return;
    SectionSpan& s = spans_.back();
    switch (line.front()) {
      case 'n':
        s.new_file |= line.starts_with("new file mode");
        break;
      case 'B':
        s.binary |= line.starts_with("Binary files ");
        break;
      case 'G':
        // The data that follows is not text: the section's text ends here.
        if (line.starts_with("GIT binary patch")) {
          s.binary = true;
          if (!cut_) cut_ = after;
        }
        break;
      default:
        break;
    }
  }

  void close(const Mark& end) {
    if (spans_.empty()) return;
    SectionSpan& s = spans_.back();
    s.end = end.pos;
    s.added = added_;
    const Mark& shown = cut_ ? *cut_ : end;
    s.shown_end = shown.pos;
    s.raw_chars = (shown.pos - begin_.pos) - (shown.continuation - begin_.continuation);
    std::string_view raw = diff_.substr(s.begin, s.shown_end - s.begin);
    if (raw == "\n" || raw == "\r\n") {
      s.chars = 0;  // a lone empty line joins to the empty text
    } else {
      s.chars = s.raw_chars - (shown.crlf - begin_.crlf) + (!raw.empty() && raw.back() != '\n');
    }
  }

  std::string_view diff_;
  std::vector<SectionSpan> spans_;
  Mark begin_;
  std::optional<Mark> cut_;
  uint64_t added_ = 0;
  DiffWalker walker_;
  bool path_from_plus_ = false;
};

}  // namespace

std::vector<SectionSpan> split_spans(std::string_view diff) {
  SpanBuilder builder(diff);
  // Text before the first section start is a section without a path.
  builder.open(Mark{}, {}, false);
  bool opened = false;
  Lines lines(diff);
  if (is_header_mode(diff)) {
    // With git headers only those lines start sections.
    while (lines.next()) {
      const std::string_view line = lines.line();
      if (!line.empty() && line.front() == 'd' && line.starts_with(kGitHeader)) {
        std::string path = header_path(line.substr(kGitHeader.size()));
        const bool from_plus = path.empty();
        builder.open(lines.start(), std::move(path), from_plus);
        opened = true;
      }
      builder.line(lines);
    }
  } else {
    // Without them a "+++ " file header (as the walker reads it) starts a section,
    // from the "--- " line just before it when there is one.
    DiffWalker files;
    std::optional<Mark> minus;  // the line before, when it starts with "--- "
    while (lines.next()) {
      const std::string_view line = lines.line();
      if (files.feed(line).kind == LineKind::FileHeader) {
        // The "--- " line moves over without a trace in what its old section noted:
        // it names no mode, binary form or added line.
        builder.open(minus ? *minus : lines.start(), files.file().value_or(""), false);
        opened = true;
      }
      builder.line(lines);
      minus.reset();
      if (line.starts_with("--- ")) minus = lines.start();
    }
  }
  const Mark end = lines.end();
  std::vector<SectionSpan> spans = builder.finish(end);
  if (!opened) {
    // No section start at all: the text is one section, shown as it stands.
    SectionSpan whole = spans.empty() ? SectionSpan{} : std::move(spans.front());
    whole.verbatim = true;
    whole.shown_end = diff.size();
    whole.raw_chars = whole.chars = diff.size() - end.continuation;
    return {std::move(whole)};
  }
  return spans;
}

namespace {
// A section made of one empty line joins to the empty text, which gets no final
// line feed.
bool is_single_empty_line(std::string_view raw) {
  return raw == "\n" || raw == "\r\n";
}
}  // namespace

void append_section_text(std::string& out, std::string_view diff, const SectionSpan& s) {
  std::string_view raw = diff.substr(s.begin, s.end - s.begin);
  if (s.verbatim) {
    out.append(raw);
    return;
  }
  raw = diff.substr(s.begin, s.shown_end - s.begin);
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
  out.reserve(s.shown_end - s.begin + 1);
  append_section_text(out, diff, s);
  return out;
}

std::string join_sections(std::string_view diff, const std::vector<SectionSpan>& sections,
                          const std::vector<bool>& keep) {
  // Reserved up front: growing a string of many megabytes step by step costs more
  // than building it.
  size_t bytes = 0;
  for (size_t i = 0; i < sections.size(); ++i) {
    if (keep[i]) bytes += sections[i].shown_end - sections[i].begin + 1;
  }
  std::string out;
  out.reserve(bytes);
  for (size_t i = 0; i < sections.size(); ++i) {
    if (keep[i]) append_section_text(out, diff, sections[i]);
  }
  return out;
}

size_t section_char_count(std::string_view, const SectionSpan& s) {
  return s.chars;
}

std::vector<DiffSection> split_diff(std::string_view diff) {
  std::vector<SectionSpan> spans = split_spans(diff);
  std::vector<DiffSection> out;
  out.reserve(spans.size());
  for (auto& s : spans) out.push_back({std::move(s.path), section_text(diff, s)});
  return out;
}

namespace {
template <class Record>
void walk_recorded(std::string_view diff, const PathFilter* only, Record&& record) {
  // The filter is asked once per run of lines of one file, not once per line.
  std::string last;
  bool kept = false;
  walk_diff(diff, [&](const DiffLine& d, const std::optional<std::string>& file) {
    if ((d.kind != LineKind::Context && d.kind != LineKind::Added) || !file) return;
    if (only) {
      if (*file != last || last.empty()) {
        last = *file;
        kept = only->contains(last);
      }
      if (!kept) return;
    }
    record(*file, d);
  });
}
}  // namespace

LineSets commentable_lines_by_file(std::string_view diff, const PathFilter* only) {
  LineSets out;
  walk_recorded(diff, only,
                [&](const std::string& f, const DiffLine& d) { out[f].insert(d.new_line); });
  return out;
}

LineSets added_lines_by_file(std::string_view diff, const PathFilter* only) {
  LineSets out;
  walk_recorded(diff, only, [&](const std::string& f, const DiffLine& d) {
    if (d.kind == LineKind::Added) out[f].insert(d.new_line);
  });
  return out;
}

LineTexts new_side_lines_by_file(std::string_view diff, const PathFilter* only) {
  LineTexts out;
  walk_recorded(diff, only, [&](const std::string& f, const DiffLine& d) {
    out[f].insert_or_assign(d.new_line, std::string(d.content()));
  });
  return out;
}

LinePairs line_pairs_by_file(std::string_view diff) {
  LinePairs out;
  walk_recorded(diff, nullptr, [&](const std::string& f, const DiffLine& d) {
    out[f].insert_or_assign(d.new_line, LinePair{d.old_line, d.kind == LineKind::Added});
  });
  return out;
}

}  // namespace zentrivo::diff
