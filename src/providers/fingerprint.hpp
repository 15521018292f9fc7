// The marks that let a later run recognise the bot's own comments: the signature
// test, the finding fingerprint (a digest of path and body that survives moves and
// rewording in case, spacing or punctuation) and its hidden marker on GitHub
// inline comments. Pure functions; used by the host posting and thread listing.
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

// The trimmed text inside the LAST "<!-- vexil-fp:" ... "-->" of `body` (the bot
// appends its marker after the body, so an earlier one came from the body's own
// text); nullopt when there is none or it is blank.
std::optional<std::string> parse_fingerprint_marker(std::string_view body);

}  // namespace zentrivo::providers
