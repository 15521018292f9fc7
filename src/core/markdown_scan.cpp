#include "core/markdown_scan.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/text.hpp"

namespace zentrivo::markdown::scan {

namespace {

constexpr size_t npos = std::string_view::npos;

bool ascii_alpha(char c) {
  return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
bool ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
bool ascii_alnum(char c) {
  return ascii_alpha(c) || ascii_digit(c);
}
bool space_or_tab(char c) {
  return c == ' ' || c == '\t';
}
// Neither white space nor a control character.
bool visible(char c) {
  return static_cast<unsigned char>(c) > 0x20;
}
bool ascii_punct(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

bool blank(std::string_view s) {
  return s.find_first_not_of(" \t") == npos;
}

// Whether the "<" at `i` may open raw HTML: a tag or its end, a comment, a
// declaration, CDATA or a processing instruction.
bool opens_html(std::string_view s, size_t i) {
  if (i + 1 >= s.size()) return false;
  const char c = s[i + 1];
  return ascii_alpha(c) || c == '!' || c == '?' ||
         (c == '/' && i + 2 < s.size() && ascii_alpha(s[i + 2]));
}

// Appends where each "<" of `text` that may open HTML stands, at `offset`: where no
// reading says what is code, all of it is text. One a backslash escapes counts
// too, from the backslash: a bare link may take that into its address.
void every_tag(std::string_view text, size_t offset, std::vector<size_t>& at) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      if (i + 1 < text.size() && text[i + 1] == '<' && opens_html(text, i + 1))
        at.push_back(offset + i);
      ++i;
    } else if (text[i] == '<' && opens_html(text, i)) {
      at.push_back(offset + i);
    }
  }
}

bool starts_ignoring_case(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && text::ascii_iequals(s.substr(0, prefix.size()), prefix);
}

// Advances `pos` over spaces and tabs, keeping `col` as the column reached (a tab
// stops at the next multiple of four, as CommonMark counts).
void skip_indent(std::string_view line, size_t& pos, size_t& col) {
  for (; pos < line.size() && space_or_tab(line[pos]); ++pos)
    col = line[pos] == '\t' ? (col / 4 + 1) * 4 : col + 1;
}

// The end of a bullet ("-", "+", "*") or ordered ("1.", "2)") list marker at `pos`,
// which must be followed by white space or the end of the line; npos when none.
size_t list_marker_end(std::string_view line, size_t pos) {
  size_t end = pos;
  if (end < line.size() && (line[end] == '-' || line[end] == '+' || line[end] == '*')) {
    ++end;
  } else {
    while (end < line.size() && end - pos < 9 && ascii_digit(line[end])) ++end;
    if (end == pos || end == line.size() || (line[end] != '.' && line[end] != ')')) return npos;
    ++end;
  }
  if (end < line.size() && !space_or_tab(line[end])) return npos;
  return end;
}

// An ordered list marker whose number is not 1: it cannot cut a paragraph short.
bool numbered_past_one(std::string_view line, size_t pos) {
  if (pos >= line.size() || !ascii_digit(line[pos])) return false;
  size_t end = pos;
  while (end < line.size() && ascii_digit(line[end])) ++end;
  const std::string_view digits = line.substr(pos, end - pos);
  return digits.find_first_not_of('0') == npos ||
         digits.substr(digits.find_first_not_of('0')) != "1";
}

bool thematic_break(std::string_view line, size_t pos) {
  if (pos >= line.size()) return false;
  const char c = line[pos];
  if (c != '-' && c != '*' && c != '_') return false;
  size_t marks = 0;
  for (size_t i = pos; i < line.size(); ++i) {
    if (line[i] == c)
      ++marks;
    else if (!space_or_tab(line[i]))
      return false;
  }
  return marks >= 3;
}

bool atx_heading(std::string_view line, size_t pos) {
  size_t end = pos;
  while (end < line.size() && line[end] == '#' && end - pos < 7) ++end;
  const size_t n = end - pos;
  return n >= 1 && n <= 6 && (end == line.size() || space_or_tab(line[end]));
}

bool opens_fence(const std::optional<FenceRun>& run) {
  return run && (run->mark == '~' || run->info.find('`') == npos);
}

// The block structure that decides whether a fence is open: the list items the
// lines stand in (by content column), a paragraph that lines may continue lazily,
// and the open fence. Block quotes are passed over: a fence inside one ends with
// the quote, so it can never reach past the text. The closer appended at the open
// fence's own column closes it whether it stands at the top or in an item.
//
// The items follow a host's reading but where it turns on what this reading does
// not follow (whether a table ends a paragraph, whether a number may start an item
// there); it may then hold items a host does not, never fewer, and says so until
// the text is back at the top.
class BlockScan {
 public:
  explicit BlockScan(Placement where) {
    if (where == Placement::InListEntry) items_.push_back({kListIndent.size(), true});
    initial_ = items_.size();
    initial_col_ = items_.empty() ? 0 : items_.back().col;
    paragraph_ = where != Placement::LineStart;
  }

  struct Step {
    enum class Kind { Blank, FenceOpen, FenceBody, FenceClose, Other };
    Kind kind = Kind::Other;
    size_t col = 0;          // the column past the line's indentation
    bool indented = false;   // four columns or more into its container
    bool lazy = false;       // continues a paragraph of an item it is not indented into
    bool settled = true;     // the items around it are a host's
    bool code_item = false;  // it opens an item whose text begins as indented code
    size_t fence_col = 0;    // FenceOpen: where its run of marks starts
    std::optional<FenceRun> run;
    // A fence opened where the items are not settled, which this line ends by
    // leaving its item (a host without the item reads the fence on), or by beginning
    // a block where a host reads no fence.
    std::optional<OpenFence> left_open;
    // FenceClose of such a fence, further in than its opening: the opening's column.
    std::optional<size_t> closer_col;
  };

  Step feed(std::string_view line) {
    Step s;
    size_t pos = 0, col = 0;
    skip_indent(line, pos, col);
    s.col = col;
    if (pos == line.size()) {
      const bool second_blank = std::exchange(blank_before_, true);
      paragraph_ = false;
      if (fence_) {
        s.kind = Step::Kind::FenceBody;
        return s;
      }
      // An item that holds nothing ends at a blank line: one whose first line held
      // only its marker, and, to GitHub's reader, one whose paragraph was nothing but
      // definitions, closed by a blank line before. GitHub's reader keeps either where
      // the blank line's spaces reach the item's text, and other readers end the
      // first anyway. Where readers part so, the item stays, unsettled.
      if (items_.size() > initial_) {
        const Item& item = items_.back();
        const bool reached = col >= item.col;
        if (!item.has_content && !reached)
          items_.pop_back();
        else if (!item.has_content || (item.only_definitions && second_blank && !reached))
          settled_ = false;
      }
      s.kind = Step::Kind::Blank;
      return s;
    }
    const bool after_blank = std::exchange(blank_before_, false);
    if (fence_) {
      // A line left of its item ends the item, and the fence with it.
      if (col >= fence_->container) {
        auto run = fence_run(line, pos);
        if (run && col - fence_->container <= 3 && run->mark == fence_->mark &&
            run->length >= fence_->length && blank(run->info)) {
          // Where the items are not settled, a host may hold the fence in an item
          // further out, or at the top: a closing line no further in than the
          // opening one closes it there too.
          if (!fence_->settled && col > fence_->col) s.closer_col = fence_->col;
          fence_.reset();
          s.kind = Step::Kind::FenceClose;
          return s;
        }
        // Where a host reads no fence (the opening line indented as a paragraph's
        // there), a line of it may begin a block of its own, a fence among them: the
        // fence closes before such a line here as well, which is read anew.
        if (fence_->settled || col - fence_->container > 3 || !starts_block(line, pos)) {
          s.kind = Step::Kind::FenceBody;
          return s;
        }
      }
      if (!fence_->settled) s.left_open = fence_;
      fence_.reset();
    }
    bool left_item = false;
    while (!items_.empty() && col < items_.back().col) {
      // Where the items are not settled, a host may hold a paragraph this reading
      // does not (one an empty item here would have ended), which goes on lazily.
      if ((paragraph_ || !settled_) && !after_blank && !starts_block(line, pos)) {
        settled_ = false;  // a host may end the item here
        s.lazy = true;
        return s;
      }
      items_.pop_back();
      left_item = true;
    }
    // After a blank line nothing goes on lazily: a line left of every item the text
    // may have opened is outside all of them, for a host as here.
    if (after_blank && col < initial_col_ + 2) settled_ = items_.size() <= initial_;
    s.settled = settled_;
    const size_t base = items_.empty() ? 0 : items_.back().col;
    if (!items_.empty()) holds(items_.back(), line[pos] == '[');
    if (col - base > 3) {  // indented code, or a paragraph's continuation
      s.indented = true;
      return s;
    }
    for (bool first = true; !thematic_break(line, pos); first = false) {
      const size_t end = list_marker_end(line, pos);
      if (end == npos) break;
      const size_t marker_col = col + (end - pos);
      size_t content_pos = end, content_col = marker_col;
      skip_indent(line, content_pos, content_col);
      const bool empty = content_pos == line.size();
      // An empty item, or one numbered past 1, cannot cut short a paragraph at its
      // own level (one in an item the line left has ended).
      if (first && !left_item && paragraph_ && !after_blank &&
          (empty || numbered_past_one(line, pos)))
        settled_ = false;
      // Five or more spaces after the marker: the item's text is indented code.
      const bool code = !empty && content_col - marker_col > 4;
      if (empty || code) {
        content_col = marker_col + 1;
        content_pos = std::min(end + 1, line.size());
      }
      if (!items_.empty()) holds(items_.back(), false);
      items_.push_back({content_col, !empty, !empty && !code && line[content_pos] == '['});
      if (code) {
        paragraph_ = false;
        s.code_item = true;
        s.settled = settled_;
        return s;
      }
      pos = content_pos;
      col = content_col;
    }
    auto run = fence_run(line, pos);
    if (opens_fence(run)) {
      fence_ =
          OpenFence{col, run->mark, run->length, items_.empty() ? 0 : items_.back().col, settled_};
      paragraph_ = false;
      s.kind = Step::Kind::FenceOpen;
      s.settled = settled_;
      s.fence_col = col;
      s.run = run;
      return s;
    }
    // Anything but a heading or a break may go on as a paragraph, as far as this
    // reading knows (a quote's, a table's row).
    paragraph_ = pos < line.size() && !atx_heading(line, pos) && !thematic_break(line, pos);
    return s;
  }

  const std::optional<OpenFence>& open() const { return fence_; }

 private:
  struct Item {
    size_t col = 0;  // where its content starts
    bool has_content = false;
    bool only_definitions = false;  // its lines may all be reference definitions
  };

  // A line of `item`'s own content, which may begin a reference definition.
  static void holds(Item& item, bool definition) {
    item.only_definitions = (item.has_content ? item.only_definitions : true) && definition;
    item.has_content = true;
  }

  // Whether a line's content (after its indentation) starts a block of its own, so it
  // cannot continue a paragraph lazily. Only blocks every host starts there: one it
  // misses keeps an item open, which is the side this reading errs on.
  static bool starts_block(std::string_view line, size_t pos) {
    return opens_fence(fence_run(line, pos)) || list_marker_end(line, pos) != npos ||
           line[pos] == '>' || atx_heading(line, pos) || thematic_break(line, pos);
  }

  std::vector<Item> items_;
  size_t initial_ = 0;      // the items the text stands in from the start
  size_t initial_col_ = 0;  // where the innermost of them has its content
  std::optional<OpenFence> fence_;
  bool paragraph_ = false;
  bool blank_before_ = false;
  bool settled_ = true;
};

// The inline reading of one paragraph (its lines joined by "\n", each without the
// indentation and quote markers a host strips), or of one table cell: code spans,
// autolinks, raw HTML, links and images, taken in CommonMark's order of precedence.
// `uncertain` holds the offsets of the line feeds where a host may end the
// paragraph instead: anything read across one counts for nothing.
//
// One sweep: a closing backtick run is found through an index of runs by length,
// and what the lookaheads of tags and links may cost in all is bounded, past which
// the text counts as unread.
class Inline {
 public:
  explicit Inline(std::string_view v, std::vector<size_t> uncertain = {})
      : v_(v), n_(v.size()), uncertain_(std::move(uncertain)), budget_(8 * v.size() + 4096) {
    for (size_t i = 0; i < n_;) {
      const char c = v_[i];
      // Read alike by no two versions of CommonMark.
      if (c == '\v' || c == '\f' || c == '\x7f') trusted_ = false;
      if (c != '`') {
        ++i;
        continue;
      }
      size_t run = 0;
      while (i + run < n_ && v_[i + run] == '`') ++run;
      runs_[run].starts.push_back(i);
      all_runs_.push_back({i, run});
      i += run;
    }
  }

  void run() {
    for (size_t i = 0; i < n_ && trusted_;) {
      switch (v_[i]) {
        case '\\':
          // A bare link that GitHub's reader draws takes the backslash into its
          // address, and the "<" after it opens HTML: the two go as "&lt;".
          if (i < bare_end_ && i + 1 < n_ && v_[i + 1] == '<' && opens_html(v_, i + 1)) {
            tags_.push_back(i);
            loose_.push_back(i);
          }
          i += i + 1 < n_ && ascii_punct(v_[i + 1]) ? 2 : 1;
          break;
        case '`':
          i = backticks(i);
          break;
        case '<':
          i = angle(i);
          break;
        case '!':
          if (i + 1 < n_ && v_[i + 1] == '[') {
            brackets_.push_back({i + 1, true, false});
            i += 2;
          } else {
            ++i;
          }
          break;
        case '[':
          brackets_.push_back({i, false, i == label_open_});
          ++i;
          break;
        case ']':
          i = close_bracket(i);
          break;
        case ':':
          bare_link_after_scheme(i);
          ++i;
          break;
        case 'w':
        case 'W':
          if (starts_ignoring_case(v_.substr(i), "www.")) bare_link(i);
          ++i;
          break;
        default:
          ++i;
      }
    }
    for (const auto& b : brackets_) loose_.push_back(b.pos);
    std::sort(loose_.begin(), loose_.end());
  }

  bool trusted() const { return trusted_; }
  const std::vector<Range>& kept() const { return kept_; }
  const std::vector<Range>& spans() const { return spans_; }
  const std::vector<size_t>& loose() const { return loose_; }
  const std::vector<size_t>& tags() const { return tags_; }

 private:
  struct Opener {
    size_t pos = 0;  // of its "["
    bool image = false;
    bool label = false;  // the label of a reference link just before it
  };
  struct Runs {
    std::vector<size_t> starts;
    size_t next = 0;  // the openers come in order, so the search only moves on
  };

  void cross(size_t begin, size_t end) {
    auto it = std::lower_bound(uncertain_.begin(), uncertain_.end(), begin);
    if (it != uncertain_.end() && *it < end) trusted_ = false;
  }

  // What a lookahead from `from` read up to `reach` costs.
  void spend(size_t from, size_t reach) {
    spent_ += reach > from ? reach - from : 0;
    if (spent_ > budget_) trusted_ = false;
  }

  size_t backticks(size_t i) {
    size_t run = 0;
    while (i + run < n_ && v_[i + run] == '`') ++run;
    const bool cmark = cmark_closes(i, run);
    if (auto it = runs_.find(run); it != runs_.end()) {
      Runs& r = it->second;
      while (r.next < r.starts.size() && r.starts[r.next] < i + run) ++r.next;
      if (r.next < r.starts.size()) {
        if (!cmark) trusted_ = false;
        const size_t end = r.starts[r.next] + run;
        spans_.push_back({i, end});
        kept_.push_back({i, end});
        cross(i, end);
        return end;
      }
    }
    for (size_t k = 0; k < run; ++k) loose_.push_back(i + k);
    return i + run;
  }

  // Whether cmark-gfm, the reader GitHub renders with, closes the run of `run`
  // backticks at `i`. It closes no run longer than 80, and it remembers for each
  // length where its searches for a closer last passed a run of it; once one search
  // has found none, a run remembered at or before an opener is its proof that the
  // opener has no closer, though a later search may have moved that mark back past
  // one ("```x `a` b` @y c`" shows "b` @y c`" as text). Where it refuses a span that
  // CommonMark closes, its reading of everything after parts from ours.
  bool cmark_closes(size_t i, size_t run) {
    if (run > kLongestClosingRun) return false;
    const size_t pos = i + run;
    if (cmark_search_failed_ && cmark_seen_[run] <= pos) return false;
    auto it = std::lower_bound(all_runs_.begin(), all_runs_.end(), pos,
                               [](const BacktickRun& r, size_t at) { return r.start < at; });
    for (; it != all_runs_.end(); ++it) {
      if (it->length <= kLongestClosingRun) cmark_seen_[it->length] = it->start;
      if (it->length == run) return true;
    }
    cmark_search_failed_ = true;
    return false;
  }

  // Spaces and tabs with at most one line ending among them.
  void skip_white(size_t& k) const {
    while (k < n_ && space_or_tab(v_[k])) ++k;
    if (k < n_ && v_[k] == '\n') ++k;
    while (k < n_ && space_or_tab(v_[k])) ++k;
  }

  size_t angle(size_t i) {
    size_t reach = i;
    // "<!" and "<?" begin an HTML block at a line's start, whatever CommonMark's
    // inline reading would make of them ("<?a@b>" is an address): always markup.
    const bool markup = i + 1 < n_ && (v_[i + 1] == '!' || v_[i + 1] == '?');
    if (auto end = markup ? std::nullopt : autolink(i, reach)) {
      spend(i, reach);
      kept_.push_back({i, *end});
      cross(i, *end);
      return *end;
    }
    spend(i, reach);
    if (opens_html(v_, i)) tags_.push_back(i);
    loose_.push_back(i);
    return i + 1;
  }

  std::optional<size_t> autolink(size_t i, size_t& reach) const {
    const auto ends = [&](size_t k) -> std::optional<size_t> {
      reach = std::max(reach, k);
      if (k < n_ && v_[k] == '>') return k + 1;
      return std::nullopt;
    };
    size_t k = i + 1;
    if (k < n_ && ascii_alpha(v_[k])) {
      size_t s = k + 1;
      while (s < n_ && s - k < 32 &&
             (ascii_alnum(v_[s]) || v_[s] == '+' || v_[s] == '.' || v_[s] == '-'))
        ++s;
      if (s < n_ && v_[s] == ':' && s - k >= 2) {
        size_t e = s + 1;
        while (e < n_ && visible(v_[e]) && v_[e] != '<' && v_[e] != '>') ++e;
        if (auto end = ends(e)) return end;
      }
    }
    constexpr std::string_view kLocal = ".!#$%&'*+/=?^_`{|}~-";
    size_t e = k;
    while (e < n_ && (ascii_alnum(v_[e]) || kLocal.find(v_[e]) != npos)) ++e;
    reach = std::max(reach, e);
    if (e == k || e >= n_ || v_[e] != '@') return std::nullopt;
    size_t d = e + 1;
    for (;;) {
      const size_t label = d;
      if (d >= n_ || !ascii_alnum(v_[d])) return std::nullopt;
      while (d < n_ && (ascii_alnum(v_[d]) || v_[d] == '-') && d - label < 63) ++d;
      if (v_[d - 1] == '-') return std::nullopt;
      if (d < n_ && v_[d] == '.') {
        ++d;
        continue;
      }
      return ends(d);
    }
  }

  // A link or image's "(destination "title")" at `p`: the destination's bytes and
  // the end, or nothing when there is none.
  std::optional<std::pair<Range, size_t>> inline_link(size_t p, size_t& reach) {
    size_t k = p + 1;
    const auto fail = [&]() -> std::optional<std::pair<Range, size_t>> {
      reach = std::max(reach, k);
      return std::nullopt;
    };
    skip_white(k);
    if (k < n_ && v_[k] == ')') return std::pair{Range{k, k}, k + 1};
    Range dest{k, k};
    // One that begins a line may begin an HTML block there instead.
    if (k < n_ && v_[k] == '<' && v_[k - 1] == '\n' && opens_html(v_, k)) return fail();
    if (k < n_ && v_[k] == '<') {
      for (++k; k < n_ && v_[k] != '>'; ++k) {
        if (v_[k] == '\n' || v_[k] == '<') return fail();
        if (v_[k] == '\\' && k + 1 < n_ && ascii_punct(v_[k + 1])) ++k;
      }
      if (k >= n_) return fail();
      dest.end = ++k;
    } else {
      size_t depth = 0;
      for (; k < n_ && visible(v_[k]); ++k) {
        if (v_[k] == '\\' && k + 1 < n_ && ascii_punct(v_[k + 1])) {
          ++k;
        } else if (v_[k] == '(') {
          // cmark gives up past 32 levels where CommonMark sets no limit.
          if (++depth > 32) {
            trusted_ = false;
            return fail();
          }
        } else if (v_[k] == ')') {
          if (depth == 0) break;
          --depth;
        }
      }
      if (k == dest.begin || depth != 0) return fail();
      dest.end = k;
    }
    const size_t after_dest = k;
    skip_white(k);
    if (k < n_ && v_[k] == ')') return std::pair{dest, k + 1};
    if (k == after_dest || k >= n_ || (v_[k] != '"' && v_[k] != '\'' && v_[k] != '('))
      return fail();
    const char close = v_[k] == '(' ? ')' : v_[k];
    const bool parens = v_[k] == '(';
    for (++k; k < n_ && v_[k] != close; ++k) {
      if (parens && v_[k] == '(') return fail();
      if (v_[k] == '\\' && k + 1 < n_ && ascii_punct(v_[k + 1])) ++k;
    }
    if (k >= n_) return fail();
    ++k;
    skip_white(k);
    if (k < n_ && v_[k] == ')') return std::pair{dest, k + 1};
    return fail();
  }

  // The end of a link label "[...]" at `k`, or npos.
  size_t label_end(size_t k, size_t& reach) const {
    size_t j = k + 1;
    for (; j < n_ && j - k <= 1000; ++j) {
      if (v_[j] == '\\' && j + 1 < n_ && ascii_punct(v_[j + 1])) {
        ++j;
      } else if (v_[j] == '[') {
        break;
      } else if (v_[j] == ']') {
        reach = std::max(reach, j);
        return j + 1;
      }
    }
    reach = std::max(reach, j);
    return npos;
  }

  size_t close_bracket(size_t i) {
    if (brackets_.empty()) {
      loose_.push_back(i);
      return i + 1;
    }
    const Opener o = brackets_.back();
    brackets_.pop_back();
    const bool active = o.image || brackets_.size() >= link_floor_;
    link_floor_ = std::min(link_floor_, brackets_.size());
    if (!active) {
      loose_.push_back(o.pos);
      loose_.push_back(i);
      return i + 1;
    }
    size_t reach = i;
    if (i + 1 < n_ && v_[i + 1] == '(') {
      if (auto link = inline_link(i + 1, reach)) {
        spend(i, reach);
        // A reference link inside it, or a label it stands on, makes it a link or
        // not by definitions that may stand elsewhere in the comment.
        if (!o.image && (o.label || ref_start_ > o.pos + 1)) trusted_ = false;
        const auto& [dest, end] = *link;
        if (dest.end > dest.begin) kept_.push_back(dest);
        cross(o.pos, end);
        if (!o.image) link_floor_ = brackets_.size();  // links hold no links
        return end;
      }
    }
    // A reference link, full ("[a][b]"), collapsed or shortcut: one only where a
    // definition matches, which this text may not hold.
    if (i + 1 < n_ && v_[i + 1] == '[') {
      const size_t end = label_end(i + 1, reach);
      if (end != npos) {
        const std::string_view label = v_.substr(i + 2, end - i - 3);
        // Taken as a label, its backticks and tags are no longer read as such.
        if (label.find_first_of("`<") != npos) trusted_ = false;
        label_open_ = i + 1;
      }
    }
    spend(i, reach);
    if (!o.image) ref_start_ = std::max(ref_start_, o.pos + 1);
    return i + 1;
  }

  // GFM's bare links ("https://...", "www...."): cmark-gfm reads one to the next
  // white space, past any backtick, where CommonMark would start a code span.
  void bare_link_after_scheme(size_t colon) {
    size_t start = colon;
    while (start > 0 && colon - start < 6 && ascii_alpha(v_[start - 1])) --start;
    const std::string scheme = text::ascii_lower(v_.substr(start, colon - start));
    for (std::string_view s : {"http", "https", "ftp", "mailto", "xmpp"}) {
      if (scheme.ends_with(s)) {
        bare_link(colon);
        return;
      }
    }
  }

  void bare_link(size_t from) {
    if (next_white_ < from || !looked_ahead_) {
      next_white_ = from;
      while (next_white_ < n_ && !space_or_tab(v_[next_white_]) && v_[next_white_] != '\n')
        ++next_white_;
    }
    if (next_backtick_ < from || !looked_ahead_) {
      next_backtick_ = from;
      while (next_backtick_ < n_ && v_[next_backtick_] != '`') ++next_backtick_;
    }
    looked_ahead_ = true;
    bare_end_ = next_white_;
    if (next_backtick_ < next_white_) trusted_ = false;
  }

  std::string_view v_;
  size_t n_;
  std::vector<size_t> uncertain_;
  bool trusted_ = true;
  size_t spent_ = 0;
  size_t budget_;
  std::unordered_map<size_t, Runs> runs_;
  struct BacktickRun {
    size_t start = 0;
    size_t length = 0;
  };
  std::vector<BacktickRun> all_runs_;  // in order
  bool cmark_search_failed_ = false;
  std::array<size_t, kLongestClosingRun + 1> cmark_seen_{};
  std::vector<Opener> brackets_;
  size_t link_floor_ = 0;  // "[" openers below this index are text
  size_t label_open_ = npos;
  size_t ref_start_ = 0;  // one past the "[" of the last possible reference link
  // From the last bare link on: the next white space and the next backtick.
  bool looked_ahead_ = false;
  size_t next_white_ = 0;
  size_t next_backtick_ = 0;
  size_t bare_end_ = 0;  // where the last bare link may end
  std::vector<Range> kept_;
  std::vector<Range> spans_;
  std::vector<size_t> loose_;
  std::vector<size_t> tags_;
};

// Ranges held by both sorted lists.
std::vector<Range> intersect(const std::vector<Range>& a, const std::vector<Range>& b) {
  std::vector<Range> out;
  for (size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    const size_t begin = std::max(a[i].begin, b[j].begin);
    const size_t end = std::min(a[i].end, b[j].end);
    if (begin < end) out.push_back({begin, end});
    (a[i].end < b[j].end ? i : j)++;
  }
  return out;
}

// A reference definition's destination on one line, "[label]: dest 'title'", from
// `p` just past its colon; nothing when the line holds something else or may go on
// to the next (a destination or title there).
std::optional<Range> definition_destination(std::string_view s, size_t p) {
  while (p < s.size() && space_or_tab(s[p])) ++p;
  if (p == s.size()) return std::nullopt;
  Range dest{p, p};
  if (s[p] == '<') {
    for (++p; p < s.size() && s[p] != '>'; ++p) {
      if (s[p] == '<') return std::nullopt;
      if (s[p] == '\\' && p + 1 < s.size() && ascii_punct(s[p + 1])) ++p;
    }
    if (p >= s.size()) return std::nullopt;
    dest.end = ++p;
  } else {
    size_t depth = 0;
    for (; p < s.size() && visible(s[p]); ++p) {
      if (s[p] == '\\' && p + 1 < s.size() && ascii_punct(s[p + 1])) {
        ++p;
      } else if (s[p] == '(') {
        if (++depth > 32) return std::nullopt;
      } else if (s[p] == ')') {
        if (depth == 0) return std::nullopt;
        --depth;
      }
    }
    if (depth != 0) return std::nullopt;
    dest.end = p;
  }
  const size_t after = p;
  while (p < s.size() && space_or_tab(s[p])) ++p;
  if (p == s.size()) return dest;
  if (p == after || (s[p] != '"' && s[p] != '\'' && s[p] != '(')) return std::nullopt;
  const char close = s[p] == '(' ? ')' : s[p];
  const bool parens = s[p] == '(';
  for (++p; p < s.size() && s[p] != close; ++p) {
    if (parens && s[p] == '(') return std::nullopt;
    if (s[p] == '\\' && p + 1 < s.size() && ascii_punct(s[p + 1])) ++p;
  }
  if (p >= s.size()) return std::nullopt;
  return blank(s.substr(p + 1)) ? std::optional(dest) : std::nullopt;
}

// Whether a text line's first character may begin a block that this reading does
// not settle (a quote, a list item, a heading or break further in, a table, a
// definition, GitLab's math): such a line may end the paragraph above it, or not,
// depending on its container. A fence or an HTML block is settled before.
bool may_start_block(char c) {
  return ascii_digit(c) || std::string_view(">#-+*_=|:[$").find(c) != npos;
}

// Whether a text line's innermost content (past its containers' markers) is a
// paragraph's, so that the line after it may go on with it: not an underline, a
// table's row, a definition or math, a heading or a fence opened in a quote or an
// item, nor nothing at all.
bool paragraph_content(std::string_view in) {
  return !in.empty() && std::string_view("=|:[$").find(in[0]) == npos && !thematic_break(in, 0) &&
         !atx_heading(in, 0) && !opens_fence(fence_run(in, 0));
}

// Whether `line`, whose innermost text starts at `inner`, stands in a quote with
// that text five columns or more past the marker before it (a quote's or an item's
// in the quote): the quote may hold indented code there, or a paragraph's line.
bool quoted_code(std::string_view line, size_t inner) {
  bool quoted = false;
  size_t run = 0;
  for (size_t i = 0; i < inner; ++i) {
    if (space_or_tab(line[i])) {
      run += line[i] == '\t' ? 4 : 1;
      continue;
    }
    quoted = quoted || line[i] == '>';
    run = 0;
  }
  return quoted && run >= 5;
}

class Reader {
 public:
  Reader(std::string_view text, Placement where)
      : text_(text),
        where_(where),
        blocks_(where),
        code_may_start_(where == Placement::LineStart) {}

  Reading run() && {
    out_.lines.reserve(1 + std::count_if(text_.begin(), text_.end(),
                                         [](char c) { return c == '\n' || c == '\r'; }));
    bool first = true;
    size_t begin = 0;
    text::for_each_line(text_, [&](std::string_view line, std::string_view ending) {
      const bool lone_cr = ending == "\r";
      // The first line of text placed after other text continues that text's line.
      feed(line, begin, lone_cr, Line{begin, line.size(), ending.size()},
           first && where_ != Placement::LineStart);
      first = false;
      lone_cr_before_ = lone_cr;
      begin += line.size() + ending.size();
    });
    finish_paragraph();
    return std::move(out_);
  }

 private:
  // The shape of the text line before, for whether the next one goes on with it.
  struct Before {
    bool none = true;           // no text line before in this paragraph
    bool no_paragraph = false;  // a heading or a break: the next line starts anew
    bool plain = false;         // paragraph text at the top of whatever holds it
  };

  void feed(std::string_view line, size_t begin, bool lone_cr, Line l, bool continues_text) {
    const bool after_definition = std::exchange(after_definition_, false);
    if (continues_text) {
      l.kind = Line::Kind::Text;
      out_.lines.push_back(l);
      text_line(out_.lines.size() - 1, line, 0, 0, true, after_definition);
      return;
    }
    const BlockScan::Step step = blocks_.feed(line);
    // Only a text line goes on with a quote's paragraph.
    const bool quote_above = std::exchange(quoted_before_, false);
    using K = BlockScan::Step::Kind;
    switch (step.kind) {
      case K::Blank:
        finish_paragraph();
        definitions_.clear();
        code_may_start_ = true;
        out_.lines.push_back(l);
        return;
      case K::FenceOpen:
        finish_paragraph();
        definitions_.clear();
        l.kind = Line::Kind::FenceOpen;
        l.fence = out_.fences.size();
        out_.fences.push_back({step.fence_col, step.settled, false});
        // A fence that may be text to a host (in a list item it may not have) holds
        // text's HTML as well.
        if (!step.settled) every_tag(line, begin, out_.tags);
        // GitLab skips a fence from a line that begins with exactly three backticks
        // and a word to the first line of just three backticks; the word, so that
        // the line cannot be taken for the end of a fence opened above it. GitLab
        // drops every "\r" first, so a lone one would join its lines.
        gitlab_opener_ = line.starts_with("```") && step.run->length == 3 &&
                         !blank(step.run->info) && !lone_cr_before_;
        fence_cr_ = lone_cr;
        code_may_start_ = false;
        out_.lines.push_back(l);
        return;
      case K::FenceBody:
      case K::FenceClose: {
        finish_paragraph();
        Fence& f = out_.fences.back();
        l.fence = out_.fences.size() - 1;
        fence_cr_ = fence_cr_ || lone_cr;
        if (step.kind == K::FenceBody) {
          l.kind = Line::Kind::FenceBody;
          if (f.code && !line.empty()) out_.kept.push_back({begin, begin + line.size()});
          if (!f.code) every_tag(line, begin, out_.tags);
        } else {
          l.kind = Line::Kind::FenceClose;
          f.verbatim = f.code && gitlab_opener_ && line == "```" && !fence_cr_;
          code_may_start_ = f.code;
        }
        out_.lines.push_back(l);
        return;
      }
      case K::Other:
        break;
    }
    // An item whose text begins as indented code: code, where the item is a host's;
    // elsewhere its line may go on with a paragraph, read no way for sure.
    if (step.code_item && step.settled) {
      finish_paragraph();
      definitions_.clear();
      l.kind = Line::Kind::IndentedCode;
      out_.kept.push_back({begin, begin + line.size()});
      out_.lines.push_back(l);
      code_may_start_ = true;
      return;
    }
    unsure_line_ = step.code_item;
    if (step.indented && step.settled && code_may_start_ && !step.lazy) {
      finish_paragraph();
      l.kind = Line::Kind::IndentedCode;
      definitions_.clear();
      out_.kept.push_back({begin, begin + line.size()});
      out_.lines.push_back(l);
      return;
    }
    // The line's content past indentation and quote markers, and its innermost
    // content past list markers too.
    size_t content = 0;
    while (content < line.size() && (space_or_tab(line[content]) || line[content] == '>'))
      ++content;
    size_t inner = content;
    for (;;) {
      while (inner < line.size() && (space_or_tab(line[inner]) || line[inner] == '>')) ++inner;
      const size_t end = thematic_break(line, inner) ? npos : list_marker_end(line, inner);
      if (end == npos) break;
      inner = end;
    }
    // What a quote holds this reading does not follow: all of it counts as text. So
    // does a line indented as code under a quote's, which goes on with the quote's
    // paragraph, or is code where the quote holds none.
    const bool quoted = line.substr(0, content).find('>') != npos;
    unsure_line_ =
        unsure_line_ || quoted_code(line, inner) || (quote_above && !quoted && step.indented);
    quoted_before_ = quote_above;
    l.kind = Line::Kind::Text;
    out_.lines.push_back(l);
    text_line(out_.lines.size() - 1, line, content, inner, false, after_definition);
  }

  void text_line(size_t index, std::string_view line, size_t content, size_t inner,
                 bool continues_text, bool after_definition) {
    const size_t begin = out_.lines[index].begin;
    const std::string_view c = line.substr(content), in = line.substr(inner);
    const bool quoted = line.substr(0, content).find('>') != npos;
    const bool quoted_before = std::exchange(quoted_before_, quoted);
    const bool pipes = line.find('|') != npos;
    size_t indent = 0, indent_cols = 0;
    for (; indent < line.size() && space_or_tab(line[indent]); ++indent)
      indent_cols += line[indent] == '\t' ? 4 : 1;

    enum class Joint { Break, Uncertain, Continue };
    Joint joint = Joint::Break;
    if (!before_.none) {
      if (!quoted && indent <= 3 && (atx_heading(c, 0) || thematic_break(c, 0)))
        joint = Joint::Break;
      else if (before_.no_paragraph)
        joint = Joint::Break;
      else if (quoted || pipes || maybe_table_ || !before_.plain || c.empty() ||
               may_start_block(c[0]))
        joint = Joint::Uncertain;
      else
        joint = Joint::Continue;
    }
    if (joint == Joint::Break) finish_paragraph();
    if (std::exchange(unsure_line_, false)) untrusted_ = true;

    // A reference definition: only where a paragraph starts. A line indented as code
    // under a quote's goes on with its paragraph lazily, its indentation kept as text.
    const bool lazy_in_quote = quoted_before && !quoted && indent_cols >= 4;
    if (joint != Joint::Continue && !continues_text && !lazy_in_quote && in.starts_with('[')) {
      size_t close = 1;
      while (close < in.size() && close <= 1000 && in[close] != ']' && in[close] != '[')
        close += in[close] == '\\' && close + 1 < in.size() ? 2 : 1;
      if (close < in.size() && in[close] == ']' && close + 1 < in.size() && in[close + 1] == ':' &&
          !blank(in.substr(1, close - 1))) {
        const std::string_view label = in.substr(1, close - 1);
        if (label.find_first_of("`<") != npos) {
          untrusted_ = true;  // a label takes its backticks and tags with it
        } else if (!label.starts_with('^')) {
          auto dest = joint == Joint::Break && inner == content
                          ? definition_destination(in, close + 2)
                          : std::nullopt;
          if (!dest) {
            untrusted_ = true;  // a definition that may go on, or may be text
          } else {
            out_.kept.push_back({begin + inner + dest->begin, begin + inner + dest->end});
            definitions_.push_back(index);
            before_ = Before{};
            after_definition_ = true;
            code_may_start_ = false;
            return;
          }
        }
      }
    }
    // A title of the definition above may stand on this line.
    if (after_definition && !c.empty() && (c[0] == '"' || c[0] == '\'' || c[0] == '('))
      untrusted_ = true;
    // Under a table's delimiter row the definitions above it, in the paragraph it
    // makes a table of, are text to GitHub's reader, the last one perhaps the
    // table's header: their destinations are kept no more.
    if (!definitions_.empty() && (delimiter_row_like(line) || delimiter_row_like(c))) {
      out_.kept.resize(out_.kept.size() - definitions_.size());
      for (size_t d : definitions_)
        every_tag(text_.substr(out_.lines[d].begin, out_.lines[d].size), out_.lines[d].begin,
                  out_.tags);
      definitions_.clear();
    }

    if (delimiter_row_like(line) || delimiter_row_like(c)) {
      maybe_table_ = true;
      // The line above is the table's header, no longer the paragraph's.
      if (para_.size() >= 2) para_.back().uncertain = true;
    }
    para_.push_back({index, begin + content, begin + line.size(), joint == Joint::Uncertain,
                     begin + inner, !continues_text});
    before_.none = false;
    before_.no_paragraph =
        !continues_text && !quoted && indent <= 3 && (atx_heading(c, 0) || thematic_break(c, 0));
    before_.plain = continues_text || (paragraph_content(in) && !pipes);
    code_may_start_ = false;
  }

  void finish_paragraph() {
    if (!para_.empty()) {
      read_paragraph();
      definitions_.clear();
    }
    para_.clear();
    before_ = Before{};
    maybe_table_ = false;
    untrusted_ = false;
  }

  void read_paragraph() {
    std::string v;
    std::vector<size_t> starts, uncertain;
    for (size_t k = 0; k < para_.size(); ++k) {
      if (k > 0) {
        v += '\n';
        if (para_[k].uncertain) uncertain.push_back(v.size() - 1);
      }
      starts.push_back(v.size());
      v.append(text_.substr(para_[k].from, para_[k].to - para_[k].from));
    }
    Inline in(v, std::move(uncertain));
    in.run();
    // Where a place in the paragraph's reading stands in the text.
    const auto in_text = [&](size_t at) {
      const size_t k = std::upper_bound(starts.begin(), starts.end(), at) - starts.begin() - 1;
      return para_[k].from + (at - starts[k]);
    };
    // Which lines a code span runs into, whether or not the paragraph is trusted: a
    // line break there is shown as a space. Not one a host may begin a block with, or
    // that follows one since the span began: the span may not reach it there.
    const auto& spans = in.spans();
    for (size_t k = 1, s = 0, unsure = 0; k < para_.size(); ++k) {
      const size_t feed = starts[k] - 1;
      if (para_[k].uncertain) unsure = k;
      while (s < spans.size() && spans[s].end <= feed) ++s;
      if (s == spans.size() || spans[s].begin > feed) continue;
      const size_t first =
          std::upper_bound(starts.begin(), starts.end(), spans[s].begin) - starts.begin() - 1;
      out_.lines[para_[k].line].in_code_span = unsure <= first;
    }
    if (untrusted_ || !in.trusted()) {
      // No reading to go by: all of it counts as text, and it may all be code.
      for (const ParaLine& p : para_)
        every_tag(text_.substr(p.from, p.to - p.from), p.from, out_.tags);
      out_.spanned.push_back({para_.front().from, para_.back().to});
      return;
    }
    for (const Range& span : spans)
      out_.spanned.push_back({in_text(span.begin), in_text(span.end)});
    const auto& kept = in.kept();
    const auto& tags = in.tags();
    const auto address_at = [&](size_t at) {
      auto it = std::lower_bound(kept.begin(), kept.end(), at,
                                 [](const Range& x, size_t pos) { return x.begin < pos; });
      return it != kept.end() && it->begin == at;
    };
    std::vector<Range> row;
    std::vector<size_t> line_tags;
    for (size_t k = 0, r = 0, t = 0; k < para_.size(); ++k) {
      const size_t from = starts[k], to = starts[k] + (para_[k].to - para_[k].from);
      const std::string_view line = text_.substr(para_[k].from, para_[k].to - para_[k].from);
      // Where a table may be, a row's pipes split it into cells before anything else
      // is read: what is code there must be code in both readings, and what may
      // open HTML in either is written as the character.
      const bool cut = maybe_table_ && line.find('|') != npos;
      std::vector<Range>& mine = cut ? row : out_.kept;
      row.clear();
      line_tags.clear();
      while (r < kept.size() && kept[r].end <= from) ++r;
      for (size_t j = r; j < kept.size() && kept[j].begin < to; ++j) {
        const size_t b = std::max(kept[j].begin, from), e = std::min(kept[j].end, to);
        mine.push_back({para_[k].from + (b - from), para_[k].from + (e - from)});
      }
      for (; t < tags.size() && tags[t] < to; ++t)
        line_tags.push_back(para_[k].from + (tags[t] - from));
      // A "<" that begins the line's content may begin an HTML block, whatever the
      // paragraph's reading makes of it (a link's title going on over lines), but
      // an address, and where a code span runs into the line: its line break goes
      // (finish).
      if (para_[k].starts_block && !out_.lines[para_[k].line].in_code_span)
        for (size_t at : {para_[k].from, para_[k].inner})
          if (at < para_[k].to && text_[at] == '<' && opens_html(text_, at) &&
              !address_at(starts[k] + (at - para_[k].from)))
            line_tags.push_back(at);
      if (cut) {
        Cells c = cells(para_[k].from, line);
        for (const Range& x : intersect(row, c.kept)) out_.kept.push_back(x);
        for (const Range& x : c.spans) out_.spanned.push_back(x);
        line_tags.insert(line_tags.end(), c.tags.begin(), c.tags.end());
      }
      std::sort(line_tags.begin(), line_tags.end());
      line_tags.erase(std::unique(line_tags.begin(), line_tags.end()), line_tags.end());
      out_.tags.insert(out_.tags.end(), line_tags.begin(), line_tags.end());
    }
  }

  // What a table's row holds cell by cell: it is split at each pipe not escaped
  // before any code span is looked for.
  struct Cells {
    std::vector<Range> kept;   // what each cell alone keeps
    std::vector<Range> spans;  // its code spans, and each cell no reading is sure of
    std::vector<size_t> tags;  // what may open HTML
  };
  static Cells cells(size_t offset, std::string_view line) {
    Cells out;
    size_t start = 0;
    for (size_t i = 0; i <= line.size(); ++i) {
      if (i < line.size() && line[i] == '\\') {
        ++i;
        continue;
      }
      if (i < line.size() && line[i] != '|') continue;
      const std::string_view text = line.substr(start, i - start);
      Inline cell(text);
      cell.run();
      const auto at = [&](size_t pos) { return offset + start + pos; };
      if (cell.trusted()) {
        for (const Range& r : cell.kept()) out.kept.push_back({at(r.begin), at(r.end)});
        for (const Range& r : cell.spans()) out.spans.push_back({at(r.begin), at(r.end)});
        for (size_t t : cell.tags()) out.tags.push_back(at(t));
      } else {
        out.spans.push_back({at(0), at(text.size())});
        every_tag(text, at(0), out.tags);
      }
      start = i + 1;
    }
    return out;
  }

  struct ParaLine {
    size_t line = 0;
    size_t from = 0, to = 0;   // its content in the text
    bool uncertain = false;    // a host may end the paragraph before it
    size_t inner = 0;          // where its content past list markers begins
    bool starts_block = true;  // it may begin a block: not the rest of a line before it
  };

  std::string_view text_;
  Placement where_;
  BlockScan blocks_;
  Reading out_;
  bool code_may_start_;          // an indented line here would be code: nothing is open above it
  bool gitlab_opener_ = false;   // the open fence's first line is one GitLab skips from
  bool fence_cr_ = false;        // a line of the open fence ended with a lone "\r"
  bool lone_cr_before_ = false;  // the line before ended with one
  bool after_definition_ = false;
  bool unsure_line_ = false;    // the line being read leaves its paragraph read no way for sure
  bool quoted_before_ = false;  // the text line before stands in a quote
  std::vector<size_t> definitions_;  // lines of the definitions the paragraph below follows
  std::vector<ParaLine> para_;
  Before before_;
  bool maybe_table_ = false;
  bool untrusted_ = false;
};

}  // namespace

std::optional<FenceRun> fence_run(std::string_view line, size_t pos) {
  if (pos >= line.size() || (line[pos] != '`' && line[pos] != '~')) return std::nullopt;
  const char mark = line[pos];
  size_t end = pos;
  while (end < line.size() && line[end] == mark) ++end;
  if (end - pos < 3) return std::nullopt;
  return FenceRun{mark, end - pos, line.substr(end)};
}

size_t container_prefix(std::string_view line) {
  size_t i = 0;
  for (;;) {
    while (i < line.size() && space_or_tab(line[i])) ++i;
    if (i < line.size() && line[i] == '>') {
      ++i;
      continue;
    }
    const size_t end = list_marker_end(line, i);
    if (end == npos || end == line.size()) return i;
    i = end;
  }
}

bool delimiter_row_like(std::string_view line) {
  const size_t first = line.find_first_not_of(" \t");
  if (first == npos || (line[first] != '|' && line[first] != ':' && line[first] != '-'))
    return false;
  return line.find_first_not_of("|:- \t", first) == npos && line.find('-') != npos &&
         line.find_first_of("|:") != npos;
}

std::vector<FenceCloser> fence_closers(std::string_view text, Placement where) {
  using Kind = FenceCloser::Kind;
  BlockScan scan(where);
  std::vector<FenceCloser> out;
  bool first = true;
  size_t begin = 0;
  size_t after_fence_line = 0;  // the end of the open fence's last line that holds anything
  text::for_each_line(text, [&](std::string_view line, std::string_view ending) {
    const size_t next = begin + line.size() + ending.size();
    // The first line of text placed after other text continues that text's line.
    if (!first || where == Placement::LineStart) {
      const BlockScan::Step s = scan.feed(line);
      if (s.left_open) out.push_back({Kind::Insert, after_fence_line, 0, *s.left_open});
      if (s.closer_col) {
        OpenFence to;
        to.col = *s.closer_col;
        out.push_back({Kind::Indent, begin, line.find_first_not_of(" \t"), to});
      }
      using K = BlockScan::Step::Kind;
      if ((s.kind == K::FenceOpen || s.kind == K::FenceBody) && !blank(line))
        after_fence_line = next;
    }
    first = false;
    begin = next;
  });
  if (auto open = scan.open()) out.push_back({Kind::Append, text.size(), 0, *open});
  return out;
}

Reading read(std::string_view text, Placement where) {
  return Reader(text, where).run();
}

Words read_words(std::string_view words) {
  Inline in(words);
  in.run();
  Words out;
  if (in.trusted()) {
    out.kept = in.kept();
    out.loose = in.loose();
  } else {
    out.loose = every_opener(words);
  }
  return out;
}

std::vector<size_t> every_opener(std::string_view words, std::string_view marks) {
  std::vector<size_t> at;
  size_t backslashes = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    if (marks.find(words[i]) != npos) {
      if (backslashes % 2 == 0)
        at.push_back(i);
      else if (words[i] == '<')
        at.push_back(i - 1);  // a bare link may take the backslash into its address
    }
    backslashes = words[i] == '\\' ? backslashes + 1 : 0;
  }
  return at;
}

}  // namespace zentrivo::markdown::scan
