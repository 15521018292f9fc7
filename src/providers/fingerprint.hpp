// The marks that let a later run recognise the bot's own comments: the signature
// test, the finding fingerprint (a digest of path and body that survives moves and
// rewording in case, spacing or punctuation) and its hidden marker on GitHub
// inline comments; and the shape of an inline finding's text (its severity head
// and its suggestion block), written by the review's rendering and read back here
// to tell what an earlier comment claimed. Pure functions; used by the host
// posting and thread listing and by the review's rendering.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "providers/types.hpp"

namespace zentrivo::providers {

// True when `body` contains `signature` (plain, case-sensitive substring). An
// empty or blank signature marks nothing as own: it would match every comment of
// every user, and own comments get updated, deleted and resolved.
bool is_own_comment(std::string_view signature, std::string_view body);

// Keeps Unicode Alphabetic and Numeric characters only, each replaced by its full
// lowercase mapping taken alone (no context rules).
std::string normalize_for_fingerprint(std::string_view text);

// 12 lowercase hex digits: the first 6 bytes of SHA-256 over
// normalize(path) "|" normalize(body).
std::string fingerprint(std::string_view path, std::string_view body);

// "<!-- vexil-fp:{} -->"
std::string fingerprint_marker(std::string_view fp);

// "{body}\n\n_{signature}_\n<!-- vexil-fp:{fp} -->": a GitHub inline comment's text.
std::string append_fingerprint_marker(std::string_view signature, const InlineComment& comment,
                                      std::string_view fp);

// `text` without the signature line and fingerprint marker that
// append_fingerprint_marker ended it with; `text` unchanged when it does not end
// so.
std::string_view without_fingerprint_marker(std::string_view signature, std::string_view text);

// An inline finding's text: "{marker} **{SEVERITY}** — {claim}".
std::string finding_head(std::string_view marker, std::string_view severity,
                         std::string_view claim);
// `head` (trailing white space removed), a blank line, then the fenced block of
// `code` opened by the host's `fence_word` (HostCapabilities::suggestion_fence).
std::string with_suggestion_block(std::string_view fence_word, std::string_view head,
                                  std::string_view code);
// `body` without the suggestion block with_suggestion_block ended it with; `body`
// when it ends with none. The block's code never holds three backticks, so its
// opening fence is the last one before the closing fence.
std::string_view without_suggestion_block(std::string_view body);
// What an inline finding's text claims: the text after the severity that
// finding_head put first, without a suggestion block; the whole text (without a
// block) when it has no such head.
std::string_view finding_claim(std::string_view body);

// The trimmed text inside the LAST "<!-- vexil-fp:" ... "-->" of `body` (the bot
// appends its marker after the body, so an earlier one came from the body's own
// text); nullopt when there is none or it is blank.
std::optional<std::string> parse_fingerprint_marker(std::string_view body);

}  // namespace zentrivo::providers
