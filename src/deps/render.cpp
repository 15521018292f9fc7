#include "deps/render.hpp"

#include <fmt/format.h>

#include "core/markdown.hpp"
#include "core/text.hpp"

namespace zentrivo::deps {

std::string escape_link_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\':
      case '`':
      case '*':
      case '_':
      case '[':
      case ']':
      case '<':
      case '>':
      case '!':
      case '|':
      case '~':
      case '&':
        out.push_back('\\');
        out.push_back(c);
        break;
      case '\n':
      case '\r':
        out.push_back(' ');
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string render_advisories(const std::vector<DepAdvisory>& advisories, const Omitted& omitted) {
  const uint64_t n = advisories.size() + omitted.unlisted;
  if (n == 0) return "";
  std::string out = fmt::format(
      "## \xF0\x9F\x94\x92 Dependency advisories\n\n{} known {} in dependencies added or bumped by "
      "this PR:\n",
      n, n == 1 ? "advisory" : "advisories");
  // What OSV sends is as untrusted as model text and goes through the same defusing:
  // the severity stays in its parentheses on the line, and the summary, its period
  // and the note on the fix are read as one text, so a fence the summary leaves
  // open is closed before the next entry and a tag in it shows as text. A summary
  // of more than one line, or one that leaves a backtick that would pair with one
  // of the note's, takes no period, and the note starts a line of its own: on the
  // closing line of a fence it would keep the fence open and show as code, and a
  // later line may be a quote's or code. The package and version come from the
  // pull request's lockfile and are no safer: a code span their backticks cannot
  // close, mentions defused.
  for (const auto& a : advisories) {
    std::string severity;
    if (a.severity)
      severity = fmt::format(" ({})", markdown::model_words(text::ascii_upper(*a.severity)));
    const std::string fix = a.fixed ? fmt::format("Fixed in {}.", markdown::code_span(*a.fixed))
                                    : std::string("No fixed version listed.");
    std::string tail;
    std::string_view s = text::trim(a.summary);
    if (s.empty()) {
      tail = markdown::model_text(" " + fix, markdown::Placement::InListEntry);
    } else {
      bool closed = s.back() == '.' || s.back() == '!' || s.back() == '?';
      tail = markdown::model_text_then(fmt::format(" \xE2\x80\x94 {}", s), closed ? " " : ". ", fix,
                                       markdown::Placement::InListEntry);
    }
    out += fmt::format("\n- **{}** {} \xE2\x80\x94 [{}]({}){}{}", a.ecosystem,
                       markdown::model_words(markdown::code_span(a.package + "@" + a.version)),
                       escape_link_text(a.id), a.url, severity, tail);
  }
  if (const uint64_t more = omitted.unlisted; more > 0)
    out +=
        fmt::format("\n\n{} more {} not listed here.", more, more == 1 ? "advisory" : "advisories");
  if (const uint64_t bare = omitted.without_details(); bare > 0) {
    std::string why;
    const auto reason = [&](uint64_t count, std::string_view words) {
      if (count == 0) return;
      why += fmt::format("{}{} {}", why.empty() ? "" : "; ", count, words);
    };
    reason(omitted.details_late, "not answered in time");
    reason(omitted.details_refused, "not found, refused or unreadable");
    reason(omitted.details_unasked, "beyond CVE_MAX_PACKAGES");
    out += fmt::format(
        "\n\nThe details of {} {} were not read ({}): {} summary, severity and fixed version "
        "are unknown.",
        bare, bare == 1 ? "advisory" : "advisories", why, bare == 1 ? "its" : "their");
  }
  return out;
}

}  // namespace zentrivo::deps
