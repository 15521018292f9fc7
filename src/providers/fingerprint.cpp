/*
 * Turns a comment's path and body into a short fingerprint, writes it under the signature as a
 * marker and reads it back from a comment's text. Other functions put together a finding's head
 * and suggestion block, or take them off again. Nothing is stored between calls, so each writer
 * and its reader agree only through the constants below and the exact line breaks around them.
 */
#include "providers/fingerprint.hpp"

#include <fmt/format.h>

#include <array>

#include "core/text.hpp"
#include "platform/digest.hpp"

namespace zentrivo::providers {

namespace {

constexpr std::string_view kMarkerOpen = "<!-- vexil-fp:";
constexpr std::string_view kMarkerClose = "-->";
constexpr std::string_view kFence = "```";
constexpr std::string_view kSuggestionWord = "suggestion";
constexpr std::string_view kHeadBold = " **";
constexpr std::string_view kHeadEnd = "** \xE2\x80\x94 ";

}  // namespace

bool is_own_comment(std::string_view signature, std::string_view body) {
  // An empty signature would be found in every body, making every comment count as the bot's own.
  if (text::trim(signature).empty()) return false;
  return body.find(signature) != std::string_view::npos;
}

// Keeps only letters and digits, in lower case, so "Foo bar!" and "foo-bar" both give "foobar".
// Changes of spacing, punctuation or case leave a fingerprint as it was.
std::string normalize_for_fingerprint(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  size_t pos = 0;
  while (pos < input.size()) {
    size_t start = pos;
    char32_t cp = text::decode_at(input, pos);
    if (!text::is_alphanumeric(cp)) continue;
    if (cp < 0x80) {
      out.push_back(text::ascii_lower(static_cast<char>(cp)));
    } else {
      // One character alone, so no context rule (final sigma) applies.
      out += text::to_lower(input.substr(start, pos - start));
    }
  }
  return out;
}

std::string fingerprint(std::string_view path, std::string_view body) {
  std::string data = normalize_for_fingerprint(path);
  // Normalized text cannot contain "|", so "ab" with "c" and "a" with "bc" hash differently.
  data.push_back('|');
  data += normalize_for_fingerprint(body);
  const auto digest = platform::sha256(data);
  std::string hex;
  // Six digest bytes, two hex digits each, give a fingerprint of 12 characters.
  for (size_t i = 0; i < 6; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

std::string fingerprint_marker(std::string_view fp) {
  return fmt::format("{}{} {}", kMarkerOpen, fp, kMarkerClose);
}

std::string append_fingerprint_marker(std::string_view signature, const InlineComment& comment,
                                      std::string_view fp) {
  return fmt::format("{}\n\n_{}_\n{}", comment.body, signature, fingerprint_marker(fp));
}

std::string_view without_fingerprint_marker(std::string_view signature, std::string_view text) {
  // Must match the layout append_fingerprint_marker writes, up to the marker's opening.
  const std::string tail = fmt::format("\n\n_{}_\n{}", signature, kMarkerOpen);
  const size_t at = text.rfind(tail);
  if (at == std::string_view::npos || !text.ends_with(kMarkerClose)) return text;
  // Only a marker up to the end: the tail of what the body itself quoted is kept.
  const std::string_view marker = text.substr(at + tail.size() - kMarkerOpen.size());
  if (marker.find('\n') != std::string_view::npos) return text;
  return text.substr(0, at);
}

std::string finding_head(std::string_view marker, std::string_view severity,
                         std::string_view claim) {
  return fmt::format("{}{}{}{}{}", marker, kHeadBold, severity, kHeadEnd, claim);
}

std::string with_suggestion_block(std::string_view fence_word, std::string_view head,
                                  std::string_view code) {
  std::string out(text::trim_end(head));
  out += "\n\n";
  out += kFence;
  out += fence_word;
  out += '\n';
  out += code;
  out += '\n';
  out += kFence;
  return out;
}

// Returns a view into `body`, cut before the blank line that with_suggestion_block puts ahead of
// the fence. Anything not shaped like a closing block comes back whole, including one whose code
// holds a fence of its own, since the search backwards meets that fence first.
std::string_view without_suggestion_block(std::string_view body) {
  const std::string closing = "\n" + std::string(kFence);
  if (!body.ends_with(closing)) return body;
  const size_t close = body.size() - kFence.size();
  const size_t open = close == 0 ? std::string_view::npos : body.rfind(kFence, close - 1);
  if (open == std::string_view::npos || open < 2 || body.substr(open - 2, 2) != "\n\n") return body;
  const std::string_view fence_line = body.substr(open + kFence.size());
  if (!fence_line.starts_with(kSuggestionWord)) return body;
  const size_t nl = fence_line.find('\n');
  // The opening fence line must end before the closing one starts.
  if (open + kFence.size() + nl >= close - 1) return body;
  return body.substr(0, open - 2);
}

std::string_view finding_claim(std::string_view body) {
  body = without_suggestion_block(body);
  // The head is looked for on the first line alone, so bold text further down is not taken for it.
  // The claim returned still runs on through the later lines.
  const std::string_view first_line = body.substr(0, body.find('\n'));
  const size_t bold = first_line.find(kHeadBold);
  if (bold == std::string_view::npos) return body;
  const size_t end = first_line.find(kHeadEnd, bold + kHeadBold.size());
  if (end == std::string_view::npos) return body;
  return body.substr(end + kHeadEnd.size());
}

std::optional<std::string> parse_fingerprint_marker(std::string_view body) {
  // The last marker counts, so one quoted earlier in the body is passed over. If that last one is
  // unclosed or blank, the result is none, with no return to an earlier marker.
  size_t open = body.rfind(kMarkerOpen);
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view rest = body.substr(open + kMarkerOpen.size());
  size_t close = rest.find(kMarkerClose);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view inside = text::trim(rest.substr(0, close));
  if (inside.empty()) return std::nullopt;
  return std::string(inside);
}

}  // namespace zentrivo::providers
