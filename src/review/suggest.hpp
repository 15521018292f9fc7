// Committable suggestions: checks a model-proposed replacement for the anchored
// line of an inline comment (the block around it is providers'
// with_suggestion_block). Called by the inline comment renderer of the review; a
// rejected proposal is dropped silently, since the finding's body states the fix
// in prose either way.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zentrivo::review {

// The committable replacement for the anchored line `line_text`, or nothing when
// `suggestion` is not a plain replacement of that line: a diff, a text with a
// stray fence, one that changes nothing, one indented unlike the line, or one
// that repeats the neighbouring lines (`previous` / `next`, absent at the edges).
std::optional<std::string> sanitize_suggestion(std::string_view suggestion,
                                               std::string_view line_text,
                                               std::optional<std::string_view> previous,
                                               std::optional<std::string_view> next);

// Both texts trimmed of white space are byte-equal.
bool lines_match(std::string_view a, std::string_view b);

}  // namespace zentrivo::review
