// Text placed into the Markdown comments the program posts: a code span that holds
// any path, and model text made unable to break or hijack the comment around it or
// to act on the host, its code shown as written. The model's words are untrusted (a
// pull request can steer them), so wherever they enter Markdown (review/render,
// review/file_review) they pass through here, as do the texts of OSV advisories
// (deps/render); the records of findings keep them as written. Paths in code spans: review/render,
// review/file_review, review/change_map_sections, review/findings, diff/filter,
// providers/github_post.
#pragma once

#include <string>
#include <string_view>

namespace zentrivo::markdown {

// `text` as one CommonMark code span: fenced by a run of backticks one longer than
// the longest run inside it, with the padding space CommonMark strips where the
// text begins or ends with a backtick (or with a space at both ends). A line break
// becomes a space, as it renders inside a span anyway, so the span stays on its line.
// GitHub's reader closes no span with more than 80 backticks: past that the fence is
// the shortest length no run inside has, and text with runs of every length up to 80
// comes back as `model_words` would show it were none of it code, a "|" escaped as
// well (a table's cell keeps its backslash before one, the row its cells).
std::string code_span(std::string_view text);

// Where a piece of text starts in the Markdown around it.
enum class Placement {
  LineStart,    // its first line begins a line (a summary after a blank line)
  AfterText,    // its first line continues a line (an inline finding after its severity)
  InListEntry,  // the same inside a "- " list entry (a finding in a summary's list);
                // its later lines are indented under the entry's text
};

// Model text as it may stand in a comment; the caller ends the line right after it:
//  - a code fence it opens and leaves open (three or more backticks or tildes after
//    at most three spaces, at the top or in a list item) is closed at its end by a
//    line of the same indentation, character and length, so what follows is not
//    swallowed into a code block. One opened in a list item a host may not have
//    (an empty item under a paragraph's line, which a host may read as a heading's
//    underline) is closed so in every reading: before a line that leaves the item,
//    which ends it only where the item is, and by its closing line moved to the
//    opening's column, where further in it closes nothing at the top; where a host
//    reads no fence there, before a line of it that may begin a block;
//  - it opens no HTML: outside code, a "<" that may open a tag or its end, a
//    comment, a declaration, CDATA or a processing instruction is written "&lt;",
//    which shows as the character. Readers end HTML blocks each its own way, and
//    one left open would hide what the comment says after the text; the
//    program's own HTML (its <details>, its markers) never passes through here;
//  - a fence line whose info string is a suggestion ("suggestion", GitLab's
//    "suggestion:-0+0") gets the info string "text": only the validated suggestion
//    field may become a one-click change;
//  - an "@" that may start a mention gets a zero-width space after it, so no host
//    notifies anyone: one followed by what a name may start with (a letter, a
//    digit, "_", ".", "{", or an escape or entity) unless a letter or digit of a
//    word or an address stands right before it ("a@b.example"); whatever else
//    stands there, emphasis ("_@x_") or punctuation, leaves it a mention. An
//    entity written for "@" ("&#64;") counts as one. Code spans, fenced and
//    indented code, link and image destinations, reference definitions' and
//    autolinks keep their bytes: no host links a mention there, and a reader
//    copies them. Where the hosts may read code as text (core/markdown_scan says
//    where), the mentions are defused;
//  - no line of it begins a line of the comment with "/", a quick action to GitLab
//    and a command to the bots reading comments elsewhere, nor with ">>>" or a "<"
//    that GitLab's quick-action reader takes for the start of a block it skips to
//    a later line (its quote, an HTML block), past the start of a fence it would
//    skip, but in a fence GitLab skips: outside code a backslash escape shows the
//    same "/", and a space before ">>>" or "<" is dropped as a paragraph's line
//    is read; in a code span that surely reaches it the line break before it
//    becomes the space the span shows anyway; another fence moves one column in,
//    which CommonMark takes back from each of its lines;
//  - a table's delimiter row right under the line the text continues is escaped,
//    so that line of the comment's own never becomes a table's header.
// Other text comes back unchanged, but for the indentation of a list entry's later
// lines (Placement::InListEntry).
std::string model_text(std::string_view text, Placement where);

// Model text that stands inside a line (a severity in bold): line breaks become
// spaces, mentions are defused as in `model_text`, and a backtick, bracket or "<"
// that opens nothing among the words, or may open HTML, is escaped, so it cannot
// open something with the text after them on the line.
std::string model_words(std::string_view text);

// Closes the fences that `text` leaves open in some reading, as `model_text` does;
// for a caller that keeps the model's words as written and appends its own after a
// blank line, which a fence left open would take in as code.
void close_open_fence(std::string& text, Placement where);

// Model text and then the program's own `words`, a sentence of its own that is
// safe as it stands (an advisory's fixed version after OSV's summary). The words
// follow the text's line after `joint` (" ", ". ") when the text is one line of
// text and no backtick it leaves unpaired would pair with one of theirs in any
// reading. Otherwise they would be taken in: a closing fence followed by words
// closes nothing, a later line may be a quote's or code, a span runs on over them.
// Then `text` comes as `model_text` gives it, ended, and the words begin a line of
// their own without the joint: after a blank line where the text ends in text, or
// in a fence a host may read as text, which ends what it left open.
std::string model_text_then(std::string_view text, std::string_view joint, std::string_view words,
                            Placement where);

// `text` (Markdown placed `where`, as `model_text` leaves it) in at most `max_chars`
// characters (code points), for a host that refuses a longer comment. A text that
// fits comes back unchanged; a longer one is cut at a character boundary, a fence
// the cut leaves open is closed, what the cut left of code is read again (a span
// cut before its end is text, its mentions defused), and a paragraph of its own
// says so:
// "_(shortened: {shown} of {total} characters shown)_". Everything added counts
// toward `max_chars`; when not even the note fits, nothing of the text is kept.
std::string shorten(std::string_view text, size_t max_chars, Placement where);

}  // namespace zentrivo::markdown
