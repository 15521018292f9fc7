#include "providers/fingerprint.hpp"

#include <fmt/format.h>

#include <array>

#include "core/text.hpp"
#include "platform/digest.hpp"

namespace zentrivo::providers {

namespace {

constexpr std::string_view kMarkerOpen = "<!-- vexil-fp:";
constexpr std::string_view kMarkerClose = "-->";

}  // namespace

bool is_own_comment(std::string_view signature, std::string_view body) {
  if (text::trim(signature).empty()) return false;
  return body.find(signature) != std::string_view::npos;
}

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
  data.push_back('|');
  data += normalize_for_fingerprint(body);
  const auto digest = platform::sha256(data);
  std::string hex;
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

std::optional<std::string> parse_fingerprint_marker(std::string_view body) {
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
