// Numbered lines of a text that arrives in pieces: "{n}: {line}" joined by "\n",
// kept only within a line range and a character budget, so a reader of a large file
// holds what it will send and no more. Used by the checkout's line reads (the
// read_file tool), the whole-file review and the finding investigation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zentrivo::text {

// Lines end at "\n" or "\r\n" (a "\r" elsewhere is text); a last line without a
// break counts, and a break at the very end starts no line. Lines `first` to `last`
// (1-based, inclusive) are written; the text stops at `max_chars` characters, cut
// like take_chars, also inside a line.
class NumberedLines {
 public:
  NumberedLines(uint64_t first, uint64_t last, size_t max_chars)
      : first_(first), last_(last), max_chars_(max_chars) {}

  // Takes the next piece (split anywhere, inside a character too) and returns how
  // many of its bytes were used: all of them until the text is complete, that is
  // the budget is spent with more to come or the line after `last` begins. Bytes
  // past that point are never looked at.
  size_t feed(std::string_view piece);
  // The input has ended: a "\r" that closed it stays part of the last line.
  void finish();

  // True once more input could not change the text.
  bool complete() const { return cut_ || past_last_; }
  // Whether characters were left out at the budget.
  bool cut() const { return cut_; }
  const std::string& text() const { return text_; }
  std::string take_text() { return std::move(text_); }

 private:
  void begin_line();
  size_t emit(std::string_view bytes);

  uint64_t first_, last_;
  size_t max_chars_;
  std::string text_;
  size_t chars_ = 0;
  uint64_t line_ = 0;        // the line being read, 0 before the first
  bool line_open_ = false;   // false right after a break: the next byte starts a line
  bool pending_cr_ = false;  // a "\r" whose fate the next byte decides
  bool cut_ = false;
  bool past_last_ = false;
};

// All of `content` numbered (lines from 1, no range) within `max_chars`.
NumberedLines number_text(std::string_view content, size_t max_chars);

}  // namespace zentrivo::text
