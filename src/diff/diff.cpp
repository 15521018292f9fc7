#include "diff/diff.hpp"

#include <cstring>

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

namespace {

// The path of the first "+++ " header the walker finds in `section`; empty when none.
std::string first_plus_path(std::string_view section) {
  DiffWalker walker;
  std::optional<std::string> found;
  bool done = false;
  for_each_line(section, [&](std::string_view line) {
    if (done) return;
    if (walker.feed(line).kind == LineKind::FileHeader) {
      found = walker.file().value_or("");
      done = true;
    }
  });
  return found.value_or("");
}

// With git headers only those lines start sections, so the sections are found by
// searching for them; a header line also ends any hunk before it, so each section
// can be walked on its own when its path must come from a "+++ " line.
std::vector<SectionSpan> header_mode_spans(std::string_view diff) {
  std::vector<SectionSpan> spans;
  constexpr std::string_view kNextHeader = "\ndiff --git ";
  size_t pos = diff.starts_with(kGitHeader) ? 0 : diff.find(kNextHeader) + 1;
  while (pos < diff.size()) {
    size_t next = diff.find(kNextHeader, pos);
    size_t end = next == std::string_view::npos ? diff.size() : next + 1;
    size_t eol = diff.find('\n', pos);
    size_t line_end = eol == std::string_view::npos ? diff.size() : eol;
    if (eol != std::string_view::npos && line_end > pos && diff[line_end - 1] == '\r') --line_end;
    std::string_view line = diff.substr(pos, line_end - pos);
    std::string path = header_path(line.substr(kGitHeader.size()));
    if (path.empty()) path = first_plus_path(diff.substr(pos, end - pos));
    spans.push_back({std::move(path), pos, end, false});
    pos = end;
  }
  return spans;
}

// Without git headers a "+++ " file header (as the walker reads it) starts a section,
// from the "--- " line just before it when there is one.
std::vector<SectionSpan> plain_spans(std::string_view diff) {
  std::vector<SectionSpan> spans;
  DiffWalker walker;
  size_t prev_begin = 0;
  bool prev_is_minus = false;
  bool first = true;
  size_t pos = 0;
  while (pos < diff.size()) {
    size_t nl = diff.find('\n', pos);
    size_t next = nl == std::string_view::npos ? diff.size() : nl + 1;
    size_t end = nl == std::string_view::npos ? diff.size() : nl;
    if (nl != std::string_view::npos && end > pos && diff[end - 1] == '\r') --end;
    std::string_view line = diff.substr(pos, end - pos);
    if (walker.feed(line).kind == LineKind::FileHeader) {
      size_t at = !first && prev_is_minus ? prev_begin : pos;
      spans.push_back({walker.file().value_or(""), at, at, false});
    }
    prev_begin = pos;
    prev_is_minus = line.starts_with("--- ");
    first = false;
    pos = next;
  }
  for (size_t i = 0; i + 1 < spans.size(); ++i) spans[i].end = spans[i + 1].begin;
  if (!spans.empty()) spans.back().end = diff.size();
  return spans;
}

}  // namespace

std::vector<SectionSpan> split_spans(std::string_view diff) {
  std::vector<SectionSpan> spans =
      is_header_mode(diff) ? header_mode_spans(diff) : plain_spans(diff);
  if (spans.empty()) return {SectionSpan{{}, 0, diff.size(), true}};
  if (spans.front().begin > 0) spans.insert(spans.begin(), SectionSpan{{}, 0, spans.front().begin});
  return spans;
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

std::string join_sections(std::string_view diff, const std::vector<SectionSpan>& sections,
                          const std::vector<bool>& keep) {
  // Reserved up front: growing a string of many megabytes step by step costs more
  // than building it.
  size_t bytes = 0;
  for (size_t i = 0; i < sections.size(); ++i) {
    if (keep[i]) bytes += sections[i].end - sections[i].begin + 1;
  }
  std::string out;
  out.reserve(bytes);
  for (size_t i = 0; i < sections.size(); ++i) {
    if (keep[i]) append_section_text(out, diff, sections[i]);
  }
  return out;
}

size_t section_char_count(std::string_view diff, const SectionSpan& s) {
  std::string_view raw = diff.substr(s.begin, s.end - s.begin);
  if (s.verbatim) return count_chars(raw);
  if (is_single_empty_line(raw)) return 0;
  size_t n = count_chars(raw);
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
