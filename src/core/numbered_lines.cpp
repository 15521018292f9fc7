#include "core/numbered_lines.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace zentrivo::text {

namespace {

bool starts_character(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

}  // namespace

void NumberedLines::begin_line() {
  ++line_;
  line_open_ = true;
  if (line_ > last_) {
    past_last_ = true;
  } else if (line_ >= first_) {
    emit(fmt::format("{}{}: ", line_ > first_ ? "\n" : "", line_));
  }
}

// Appends what fits of `bytes`, returns how many were taken. A character's
// continuation bytes go with it, also when they arrive in the next piece.
size_t NumberedLines::emit(std::string_view bytes) {
  if (cut_) return 0;
  // Never more characters than bytes: most runs fit without counting them one by one.
  if (max_chars_ - chars_ >= bytes.size()) {
    text_.append(bytes);
    chars_ += char_count(bytes);
    return bytes.size();
  }
  size_t taken = 0;
  for (; taken < bytes.size(); ++taken) {
    if (!starts_character(bytes[taken])) continue;
    if (chars_ == max_chars_) {
      cut_ = true;
      break;
    }
    ++chars_;
  }
  text_.append(bytes.substr(0, taken));
  return taken;
}

size_t NumberedLines::feed(std::string_view piece) {
  size_t pos = 0;
  while (pos < piece.size() && !complete()) {
    if (!line_open_) {
      begin_line();
      if (complete()) break;
    }
    if (line_ < first_) {
      // A line before the range: only its end matters.
      const size_t nl = piece.find('\n', pos);
      if (nl == std::string_view::npos) return piece.size();
      pos = nl + 1;
      line_open_ = false;
      continue;
    }
    const char c = piece[pos];
    if (c == '\n') {
      pending_cr_ = false;  // "\r\n" is one break
      line_open_ = false;
      ++pos;
      continue;
    }
    if (pending_cr_) {
      pending_cr_ = false;
      emit("\r");
      if (cut_) break;
    }
    if (c == '\r') {
      pending_cr_ = true;
      ++pos;
      continue;
    }
    size_t end = piece.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = piece.size();
    pos += emit(piece.substr(pos, end - pos));
  }
  return pos;
}

void NumberedLines::finish() {
  if (pending_cr_ && !complete()) emit("\r");
  pending_cr_ = false;
}

NumberedLines number_text(std::string_view content, size_t max_chars) {
  NumberedLines lines(1, UINT64_MAX, max_chars);
  lines.feed(content);
  lines.finish();
  return lines;
}

}  // namespace zentrivo::text
