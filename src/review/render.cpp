#include "review/render.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <optional>

#include "core/markdown.hpp"
#include "core/text.hpp"
#include "providers/fingerprint.hpp"
#include "providers/mod.hpp"
#include "review/suggest.hpp"

namespace zentrivo::review {
namespace {

using markdown::Placement;

constexpr std::string_view kHeader = "\xF0\x9F\xA4\x96 **Automated review**";
constexpr std::string_view kFooter =
    "\n\n_Automated advisory review \xE2\x80\x94 a human still owns the merge decision._";

// "**HIGH**": the model's severity word, upper-cased, kept on its line.
std::string severity_word(std::string_view severity) {
  return markdown::model_words(text::to_upper(severity));
}

std::optional<std::string_view> text_of(const FileLines& lines, uint64_t line) {
  auto it = lines.find(line);
  if (it == lines.end()) return std::nullopt;
  return std::string_view(it->second);
}

constexpr std::string_view kEntryLead = "\n- ";

// A list entry after its "- ": "{marker} **{SEVERITY}** — {location} — {body}".
std::string entry_text(const Finding& f, std::string_view location) {
  return fmt::format("{} **{}** \xE2\x80\x94 {} \xE2\x80\x94 {}", severity_emoji(f.severity),
                     severity_word(f.severity), location,
                     markdown::model_text(text::trim(f.body), Placement::InListEntry));
}

// One piece of a comment being fitted to a limit, in the order shown.
struct Piece {
  enum class Kind {
    Fixed,  // shown whole: the header, labels, counts, the footer
    Text,   // shortened evenly with the other texts when the comment must be
    Entry,  // a list entry, shortened as a text; the last ones are left out first
    Whole,  // shown whole or left out, and then named in the closing note
  };
  Kind kind = Kind::Fixed;
  std::string lead;  // shown before the text whenever the piece is ("\n- ", "\n\n")
  std::string text;
  Placement where = Placement::LineStart;
  std::string_view name;  // a Whole piece's, for the note
};

Piece fixed(std::string text) {
  return {Piece::Kind::Fixed, "", std::move(text)};
}

// Below this a text is not shortened further: entries are left out instead.
constexpr size_t kShortestShare = 500;

std::string entries_left_out(size_t n) {
  return fmt::format(
      "\n\n_{} more finding(s) not listed: the comment would exceed the host's length limit._", n);
}

std::string sections_left_out(const std::vector<std::string_view>& names) {
  return fmt::format("\n\n_Left out, as the comment would exceed the host's length limit: {}._",
                     fmt::join(names, ", "));
}

// The largest cap under which texts of `lengths` take at most `room` characters
// together, each cut to the cap when longer; SIZE_MAX when all fit whole.
size_t even_cap(std::vector<size_t> lengths, size_t room) {
  std::sort(lengths.begin(), lengths.end());
  for (size_t i = 0; i < lengths.size(); ++i) {
    const size_t left = lengths.size() - i;
    if (lengths[i] > room / left) return room / left;
    room -= lengths[i];
  }
  return SIZE_MAX;
}

// The pieces joined, in at most `max_chars` characters when given (see
// render_summary for what gives way first).
std::string fit(const std::vector<Piece>& pieces, std::optional<size_t> max_chars) {
  std::string all;
  for (const auto& p : pieces) all += p.lead + p.text;
  if (!max_chars || text::char_count(all) <= *max_chars) return all;

  const size_t n = pieces.size();
  std::vector<size_t> length(n), lead(n);
  std::vector<bool> shown(n, true);
  std::vector<std::string_view> names;
  size_t entries = 0, last_entry = n;
  for (size_t i = 0; i < n; ++i) {
    length[i] = text::char_count(pieces[i].text);
    lead[i] = text::char_count(pieces[i].lead);
    if (pieces[i].kind == Piece::Kind::Entry) {
      ++entries;
      last_entry = i;
    }
    if (pieces[i].kind == Piece::Kind::Whole) names.push_back(pieces[i].name);
  }
  const auto shortens = [&](size_t i) {
    return pieces[i].kind == Piece::Kind::Text || pieces[i].kind == Piece::Kind::Entry;
  };
  // What must be shown: the fixed pieces, the texts, and room for the notes on what
  // may be left out.
  size_t need = (entries ? text::char_count(entries_left_out(entries)) : 0) +
                (names.empty() ? 0 : text::char_count(sections_left_out(names)));
  size_t texts_whole = 0, texts_shortest = 0;
  for (size_t i = 0; i < n; ++i) {
    if (pieces[i].kind == Piece::Kind::Fixed) need += length[i];
    if (!shortens(i)) continue;
    need += lead[i];
    texts_whole += length[i];
    texts_shortest += std::min(length[i], kShortestShare);
  }
  // When the texts fit whole, a section takes only what they leave; when they
  // must be cut anyway, a section is shown while they can keep their shortest form.
  const bool texts_fit = need + texts_whole <= *max_chars;
  const auto kept = [&](size_t i) {
    return texts_fit ? length[i] : std::min(length[i], kShortestShare);
  };
  need += texts_fit ? texts_whole : texts_shortest;
  // The findings are in order of weight: the last go first.
  for (size_t i = n; i-- > 0 && need > *max_chars;) {
    if (pieces[i].kind != Piece::Kind::Entry) continue;
    shown[i] = false;
    need -= lead[i] + kept(i);
  }
  std::vector<std::string_view> left_out;
  for (size_t i = 0; i < n; ++i) {
    if (pieces[i].kind != Piece::Kind::Whole) continue;
    shown[i] = need + lead[i] + length[i] <= *max_chars;
    if (shown[i])
      need += lead[i] + length[i];
    else
      left_out.push_back(pieces[i].name);
  }
  // The texts share what is left evenly.
  std::vector<size_t> texts;
  size_t room = *max_chars > need ? *max_chars - need : 0;
  for (size_t i = 0; i < n; ++i) {
    if (!shown[i] || !shortens(i)) continue;
    texts.push_back(length[i]);
    room += kept(i);
  }
  const size_t cap = even_cap(std::move(texts), room);

  std::string out;
  for (size_t i = 0; i < n; ++i) {
    const Piece& p = pieces[i];
    if (shown[i]) {
      out += p.lead;
      out += shortens(i) ? markdown::shorten(p.text, cap, p.where) : p.text;
    }
    if (i == last_entry) {
      const size_t hidden = std::count(shown.begin(), shown.end(), false) - left_out.size();
      if (hidden != 0) out += entries_left_out(hidden);
    }
  }
  if (!left_out.empty()) out += sections_left_out(left_out);
  return out;
}

// The pieces of a findings list: its heading and one entry per finding.
void add_findings_list(std::vector<Piece>& pieces, const std::vector<Finding>& findings,
                       bool with_line) {
  pieces.push_back(fixed("\n\n## Findings"));
  for (const auto& f : findings) {
    std::string location = markdown::code_span(f.file);
    if (with_line && f.line) location = fmt::format("{} (~{})", location, *f.line);
    pieces.push_back({Piece::Kind::Entry, std::string(kEntryLead), entry_text(f, location),
                      Placement::InListEntry});
  }
}

}  // namespace

std::string finding_list_entry(const Finding& f, std::string_view location) {
  return std::string(kEntryLead) + entry_text(f, location);
}

std::string_view severity_emoji(std::string_view severity) {
  const std::string upper = text::to_upper(severity);
  if (upper == "BLOCKING") return "\xF0\x9F\x9A\xA8";
  if (upper == "HIGH") return "\xE2\x9A\xA0\xEF\xB8\x8F";
  if (upper == "MEDIUM") return "\xE2\x84\xB9\xEF\xB8\x8F";
  if (upper == "LOW") return "\xF0\x9F\x92\xA1";
  return "\xE2\x80\xA2";
}

InlineBody render_inline_comment(const Config& config, const HostCapabilities& host,
                                 const Finding& finding, const FileLines* file_lines,
                                 uint64_t anchored_line, bool single_line) {
  InlineBody out;
  // The shape is the providers': the reconciliation reads an earlier comment's
  // claim back from it.
  out.body =
      providers::finding_head(severity_emoji(finding.severity), severity_word(finding.severity),
                              markdown::model_text(text::trim(finding.body), Placement::AfterText));
  const std::optional<size_t> room = providers::inline_body_room(host, config.comment_marker);
  const auto fits = [&](const std::string& body) {
    return !room || text::char_count(body) <= *room;
  };
  const std::optional<std::string_view> line_text =
      single_line && config.suggestions && host.suggestion_fence && finding.suggestion &&
              file_lines != nullptr
          ? text_of(*file_lines, anchored_line)
          : std::nullopt;
  if (line_text) {
    const auto previous =
        anchored_line > 0 ? text_of(*file_lines, anchored_line - 1) : std::nullopt;
    const auto next =
        anchored_line < UINT64_MAX ? text_of(*file_lines, anchored_line + 1) : std::nullopt;
    if (auto code = sanitize_suggestion(*finding.suggestion, *line_text, previous, next)) {
      std::string with = providers::with_suggestion_block(*host.suggestion_fence, out.body, *code);
      if (fits(with)) {
        out.body = std::move(with);
        out.suggested = true;
        return out;
      }
    }
  }
  if (!fits(out.body)) out.body = markdown::shorten(out.body, *room, Placement::LineStart);
  return out;
}

std::string render_summary(const SummaryParts& parts, std::optional<size_t> max_chars) {
  std::vector<Piece> pieces;
  pieces.push_back(fixed(std::string(kHeader) + "\n\n"));
  pieces.push_back({Piece::Kind::Text, "",
                    markdown::model_text(text::trim(parts.summary), Placement::LineStart),
                    Placement::LineStart});
  pieces.push_back({Piece::Kind::Text, "\n\n**Recommendation:** ",
                    markdown::model_text(text::trim(parts.recommendation), Placement::AfterText),
                    Placement::AfterText});
  if (parts.inline_count != 0)
    pieces.push_back(fixed(fmt::format("\n\n_{} inline comment(s) below._", parts.inline_count)));
  if (!parts.listed.empty()) {
    add_findings_list(pieces, parts.listed, true);
  } else if (parts.inline_count == 0) {
    pieces.push_back(fixed("\n\nNo blocking issues found."));
  }
  pieces.push_back(fixed(std::string(kFooter)));
  // A blank line before each section: Markdown glued to the line before it is not
  // a block, so hosts would show a <details> table as plain text.
  for (const auto& s : parts.sections) {
    if (s.whole) {
      pieces.push_back({Piece::Kind::Whole, "\n\n", s.text, Placement::LineStart, *s.whole});
    } else {
      pieces.push_back({Piece::Kind::Text, "\n\n", s.text, Placement::LineStart});
    }
  }
  return fit(pieces, max_chars);
}

std::string render_no_reviewable_summary(std::string_view advisories_section,
                                         const std::vector<Finding>& findings,
                                         std::optional<size_t> max_chars) {
  std::vector<Piece> pieces;
  pieces.push_back(fixed(std::string(kHeader) +
                         "\n\nNo reviewable source changes (all files excluded by filters)."));
  if (!advisories_section.empty())
    pieces.push_back({Piece::Kind::Text, "\n\n", std::string(advisories_section)});
  if (!findings.empty()) add_findings_list(pieces, findings, false);
  pieces.push_back(fixed(std::string(kFooter)));
  return fit(pieces, max_chars);
}

std::string pending_status_body() {
  return fmt::format(
      "{}\n\n\xE2\x8F\xB3 _Reviewing this PR\xE2\x80\xA6 (this comment will update shortly)_\n\n{}",
      kHeader, "<!-- vexil-status:pending -->");
}

}  // namespace zentrivo::review
