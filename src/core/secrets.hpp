// The credentials this process holds, and the one blanking of them out of a text
// that leaves as a message. Every error text (core/error) and every log line
// (platform/log) passes through `blank`, so a host or model reply that echoes a
// token is shown without it wherever it ends up: "Error: …", a WARN line, an MCP
// tool error, a result record. The command line remembers the configured secrets at
// start, the HTTP client each credential in the form it sends it (a "Basic" value is
// Base64), and the clone blanks git's output with its own list.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace zentrivo::secrets {

// What a blanked secret reads as.
inline constexpr std::string_view kBlank = "***";
// A stretch that begins like a secret for this many bytes is taken for a piece of
// it: a quote cut to its first N characters may end inside a secret.
inline constexpr size_t kMinPiece = 8;

// Remembers `secret` for the life of the process (thread-safe). A value shorter than
// kMinPiece is not kept: no credential is that short, and blanking so few letters
// everywhere would garble every message that happens to hold them.
void remember(std::string_view secret);

// `text` with every remembered secret blanked.
std::string blank(std::string text);

// `text` with each of `secrets` blanked: the whole of it, and every stretch that
// begins like it for at least kMinPiece bytes, as far as the likeness goes. An
// empty entry blanks nothing.
std::string blank(std::string text, std::span<const std::string> secrets);

}  // namespace zentrivo::secrets
