/*
 * Applies fixed text-matching rules to a list of findings and keeps no state between calls.
 * finish_review runs them in sequence: demotion, collapse, sort, then the recommendation floor.
 * Demotion has to come before the collapse because claim_key puts the severity in the key, so a
 * finding lowered to LOW groups with other LOW ones. The floor has to follow demotion, or a
 * contradicted claim would still raise the verdict. severity_rank is the shared scale behind all
 * four steps.
 */
#include "review/findings.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <unordered_map>

#include "core/markdown.hpp"
#include "core/text.hpp"

namespace zentrivo::review {
namespace {

// One of these is enough to count as a predicted check failure. Phrases in these tables must be
// lower case, because they are searched for in a lower-cased body.
constexpr std::array<std::string_view, 11> kStrongPhrases = {
    "breaks the build", "break the build", "fails the build",  "fail the build",
    "fails to compile", "won't compile",   "will not compile", "ci would go red",
    "ci will go red",   "fails ci",        "fail ci"};
// Too general to count alone: "will fail when the list is empty" describes runtime behaviour. They
// count only if mentions_a_check also finds a check named in the same body.
constexpr std::array<std::string_view, 4> kWeakPhrases = {"will fail", "would fail", "fails when",
                                                          "would break"};
constexpr std::array<std::string_view, 9> kCheckPhrases = {
    "--check",   "cargo fmt", "cargo test", "cargo clippy", "test suite",
    "check job", "the check", "check will", "check would"};
// Matched as whole words, unlike the phrases above, because short entries occur inside ordinary
// words: "ci" is in "specific".
constexpr std::array<std::string_view, 14> kCheckWords = {
    "ci",     "fmt",     "lint",    "build",    "builds",   "clippy",   "linter",
    "eslint", "compile", "rustfmt", "compiles", "pipeline", "workflow", "compilation"};

constexpr std::string_view kDemotionNote =
    "\n\n(Every CI check on the reviewed commit passed, which contradicts the claim that this "
    "fails a check \xE2\x80\x94 capped at LOW. The underlying observation may still be worth "
    "acting on; the predicted failure is not.)";

template <size_t N>
bool contains_any(std::string_view haystack, const std::array<std::string_view, N>& needles) {
  return std::any_of(needles.begin(), needles.end(), [&](std::string_view n) {
    return haystack.find(n) != std::string_view::npos;
  });
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Expects lower-cased text. After the phrase search it cuts the text into runs of ASCII letters
// and digits and looks each run up, so "lint-job" yields "lint" and matches, while "rebuild" does
// not match "build". Bytes outside ASCII act as separators.
bool mentions_a_check(std::string_view probe) {
  if (contains_any(probe, kCheckPhrases)) return true;
  size_t i = 0;
  while (i < probe.size()) {
    if (!is_ascii_alnum(probe[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < probe.size() && is_ascii_alnum(probe[j])) ++j;
    std::string_view word = probe.substr(i, j - i);
    if (std::find(kCheckWords.begin(), kCheckWords.end(), word) != kCheckWords.end()) return true;
    i = j;
  }
  return false;
}

using text::ascii_iequals;

// Every check passed, and the list is complete.
bool ci_all_green(const std::optional<std::string>& ci_status) {
  if (!ci_status) return false;
  std::string_view all = text::trim(*ci_status);
  // A list containing the "NOT shown" marker is incomplete, so an unseen check may have failed; it
  // cannot disprove a finding.
  if (all.empty() || all.find("NOT shown") != std::string_view::npos) return false;
  size_t statuses = 0;
  size_t start = 0;
  while (start <= all.size()) {
    size_t nl = all.find('\n', start);
    std::string_view line =
        all.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The last colon is used because a check's name may contain one: "- build: linux: success"
    // gives the status "success".
    size_t colon = line.rfind(':');
    if (colon != std::string_view::npos) {
      std::string_view status = text::trim(line.substr(colon + 1));
      // Any other state, such as a pending or skipped one, makes the whole list not green.
      if (!ascii_iequals(status, "success") && !ascii_iequals(status, "successful")) return false;
      ++statuses;
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  // Text in which no line had a colon names no status and so proves nothing.
  return statuses > 0;
}

// Lower-cases one code point at a time: the key must not depend on a letter's
// neighbours (a final sigma stays σ).
void append_lower(std::string& out, std::string_view s, size_t& pos) {
  const unsigned char c = static_cast<unsigned char>(s[pos]);
  if (c < 0x80) {
    out += text::ascii_lower(static_cast<char>(c));
    ++pos;
    return;
  }
  const size_t start = pos;
  text::decode_at(s, pos);
  out += text::to_lower(s.substr(start, pos - start));
}

// Skips leading whitespace and joins words with single spaces, so spacing and line breaks don't
// affect the result: with a limit of 2, "  a   b c" gives "a b". Text with fewer words is returned
// whole.
std::string join_first_words(std::string_view s, size_t limit) {
  std::string out;
  size_t words = 0, pos = 0;
  while (pos < s.size() && words < limit) {
    while (pos < s.size()) {
      size_t next = pos;
      if (!text::is_whitespace(text::decode_at(s, next))) break;
      pos = next;
    }
    if (pos >= s.size()) break;
    size_t end = pos;
    while (end < s.size()) {
      size_t next = end;
      if (text::is_whitespace(text::decode_at(s, next))) break;
      end = next;
    }
    if (words++ > 0) out += ' ';
    out.append(s.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

}  // namespace

int severity_rank(std::string_view severity) {
  const std::string upper = text::to_upper(severity);
  if (upper == "BLOCKING") return 3;
  if (upper == "HIGH") return 2;
  if (upper == "MEDIUM") return 1;
  // LOW lands here together with empty and unknown text, so demote_ci_contradictions passes over a
  // finding it has already lowered.
  return 0;
}

int recommendation_strength(std::string_view recommendation) {
  const std::string upper = text::to_upper(text::trim(recommendation));
  if (upper == "BLOCK") return 2;
  if (upper == "APPROVE WITH CHANGES") return 1;
  if (upper == "APPROVE") return 0;
  const bool changes = upper.find("CHANGES") != std::string::npos;
  if (upper.starts_with("APPROVE")) return changes ? 1 : 0;
  // BLOCK is tested before CHANGES, so free text that mentions both takes the stronger rank.
  if (upper.find("BLOCK") != std::string::npos) return 2;
  return changes ? 1 : 0;
}

std::string floor_recommendation(std::string_view model_recommendation,
                                 const std::vector<Finding>& findings) {
  int highest = 0;
  for (const auto& f : findings) highest = std::max(highest, severity_rank(f.severity));
  const std::string_view floor = highest == 3   ? "BLOCK"
                                 : highest >= 1 ? "APPROVE WITH CHANGES"
                                                : "APPROVE";
  // On a tie the model's own wording is kept. With one MEDIUM finding the floor has strength 1, so
  // "approve" is replaced by "APPROVE WITH CHANGES" while "BLOCK" stays. Without findings the
  // floor is 0 and the model's text always stands.
  if (recommendation_strength(model_recommendation) >= recommendation_strength(floor)) {
    return std::string(text::trim(model_recommendation));
  }
  return std::string(floor);
}

void demote_ci_contradictions(std::vector<Finding>& findings,
                              const std::optional<std::string>& ci_status) {
  if (!ci_all_green(ci_status)) return;
  for (auto& f : findings) {
    if (severity_rank(f.severity) < 1) continue;
    const std::string probe = text::to_lower(f.body);
    // "This will fail the lint job" qualifies through a weak phrase plus the word "lint"; "will
    // fail on null input" names no check and keeps its severity.
    const bool claims_failure = contains_any(probe, kStrongPhrases) ||
                                (contains_any(probe, kWeakPhrases) && mentions_a_check(probe));
    if (!claims_failure) continue;
    // Logged before the assignment below, while the finding still holds its old severity.
    spdlog::warn("demoting a {} finding on {} to LOW: it asserts a check outcome CI reports green",
                 f.severity, text::one_line(f.file));
    f.severity = "LOW";
    std::string body(text::trim_end(f.body));
    // A code fence left open in the body would swallow the appended note and show it as code.
    markdown::close_open_fence(body, markdown::Placement::AfterText);
    body += kDemotionNote;
    f.body = std::move(body);
  }
}

std::string claim_key(const Finding& finding) {
  std::string normalized;
  normalized.reserve(finding.body.size());
  const std::string_view body = finding.body;
  bool in_code = false;
  size_t pos = 0;
  while (pos < body.size()) {
    const char c = body[pos];
    if (c == '`') {
      in_code = !in_code;
      ++pos;
    } else if (in_code) {
      // Called only to move `pos` past one whole code point; the decoded value is discarded.
      text::decode_at(body, pos);
    } else if (c >= '0' && c <= '9') {
      ++pos;
    } else {
      append_lower(normalized, body, pos);
    }
  }
  std::string key = text::to_upper(finding.severity);
  key += '|';
  key += join_first_words(normalized, 12);
  return key;
}

std::vector<Finding> collapse_same_claim(std::vector<Finding> findings) {
  // Groups in order of first appearance; a hash map finds a key's group so a
  // flood of findings stays linear.
  std::vector<std::pair<std::string, std::vector<size_t>>> groups;
  std::unordered_map<std::string, size_t> group_of;
  for (size_t i = 0; i < findings.size(); ++i) {
    std::string key = claim_key(findings[i]);
    // `key` is copied into the map here, which leaves it free to be moved into `groups` below. A
    // fresh key gets the index its group is about to take, so the size must be read before the
    // append.
    auto [it, fresh] = group_of.try_emplace(key, groups.size());
    if (fresh) groups.emplace_back(std::move(key), std::vector<size_t>{});
    groups[it->second].second.push_back(i);
  }

  std::vector<Finding> out;
  out.reserve(findings.size());
  for (const auto& [key, members] : groups) {
    const size_t size = members.size();
    int highest = 0;
    for (size_t i : members) highest = std::max(highest, severity_rank(findings[i].severity));
    // Two alike are still listed separately, and HIGH or BLOCKING findings are never merged, so
    // each keeps its own entry.
    if (size < 3 || highest >= 2) {
      if (size >= 3) {
        spdlog::info("not collapsing {} findings at HIGH+ despite a shared claim: \"{}\"", size,
                     key);
      }
      // Each index belongs to exactly one group, so no finding is moved from twice.
      for (size_t i : members) out.push_back(std::move(findings[i]));
      continue;
    }
    spdlog::warn("collapsed {} findings that make the same claim: \"{}\"", size, key);
    size_t rep = members.front();
    for (size_t i : members) {
      if (severity_rank(findings[i].severity) == highest) {
        rep = i;
        break;
      }
    }
    std::vector<size_t> others;
    for (size_t i : members) {
      if (i != rep) others.push_back(i);
    }
    std::string files;
    // Names at most ten files to keep the comment short. A group of 12 has 11 others: ten are
    // named, followed by "and 1 more".
    for (size_t k = 0; k < others.size() && k < 10; ++k) {
      if (k > 0) files += ", ";
      files += markdown::code_span(findings[others[k]].file);
    }
    if (others.size() > 10) files += fmt::format(", and {} more", others.size() - 10);

    // Moved only after the severities and file names above have been read from `findings`. The
    // merged finding keeps the representative's file, line and severity.
    Finding merged = std::move(findings[rep]);
    merged.samples.reset();
    std::string body(text::trim_end(merged.body));
    markdown::close_open_fence(body, markdown::Placement::AfterText);
    // `size` counts the representative and `others` does not: a group of 12 reads "11 other
    // file(s)" and "rather than 12 times".
    merged.body = fmt::format(
        "{} \n\nThe same applies to {} other file(s) in this change ({}) \xE2\x80\x94 reported "
        "once rather than {} times. If that pattern is expected here (vendored or generated "
        "code, a mechanical refactor), treat this as one decision, not {}.",
        body, others.size(), files, size, size);
    out.push_back(std::move(merged));
  }
  return out;
}

void sort_findings(std::vector<Finding>& findings) {
  // Ranks are computed once per finding: upper-casing is an ICU call.
  std::vector<std::pair<int, size_t>> keyed;
  keyed.reserve(findings.size());
  for (size_t i = 0; i < findings.size(); ++i)
    keyed.emplace_back(severity_rank(findings[i].severity), i);
  // Sorts rank and index pairs, not the findings, since the comparison reads confidences through
  // those indexes. The findings must therefore stay in place until the sort is done.
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& x, const auto& y) {
    if (x.first != y.first) return x.first > y.first;
    return findings[x.second].confidence.value_or(0) > findings[y.second].confidence.value_or(0);
  });
  std::vector<Finding> sorted;
  sorted.reserve(findings.size());
  for (const auto& [_, i] : keyed) sorted.push_back(std::move(findings[i]));
  findings = std::move(sorted);
}

}  // namespace zentrivo::review
