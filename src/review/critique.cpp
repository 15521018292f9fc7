/*
 * Sends findings and the diff back to the model, reads the array it returns, and refills fields
 * the reply may have lost from the list that was sent. self_critique is the guarded entry: it
 * decides whether to call at all, and turns an exception from critique into a warning plus the
 * original list. critique parses the reply leniently and ties each kept finding to a proposed one
 * through pick_original, the same rule find_original_finding applies to a single finding. The
 * matches are pointers into the proposed vector, so that vector must stay alive and unchanged
 * while they are used.
 */
#include "review/critique.hpp"

#include <spdlog/spdlog.h>

#include <unordered_map>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/json_reader.hpp"
#include "core/text.hpp"
#include "llm/chat.hpp"
#include "review/error_chain.hpp"

namespace zentrivo::review {

// The literal is split after \x93 on purpose: a hex escape takes in every hex digit that follows,
// so joined to "100" it would no longer be one byte.
const std::string_view CRITIQUE_SYSTEM_PROMPT =
    "You are a skeptical senior reviewer doing a second pass. Given the diff and a JSON array of "
    "proposed findings, REMOVE false positives, duplicates, out-of-scope nits, and anything not "
    "clearly actionable. For each finding you KEEP, set an honest `confidence` 0\xE2\x80\x93"
    "100. "
    "Return ONLY a JSON array of the kept findings, each with the same shape {severity, file, "
    "line, body, confidence, suggestion, existing_code}. Carry `existing_code` through UNCHANGED "
    "on a finding you keep \xE2\x80\x94 it is the quoted code that places the finding, and "
    "without it the finding falls back to a guessed line. Carry `suggestion` through UNCHANGED "
    "on a finding you keep \xE2\x80\x94 it is replacement code that was checked against the "
    "diff, and silently dropping or rewriting it here loses work the review already did. Set it "
    "to null only if the suggestion itself is what makes the finding wrong. If all should be "
    "dropped, return [].";

namespace {

// `same_file`: the proposed findings of the kept finding's file.
const llm::Finding* pick_original(const llm::Finding& kept,
                                  const std::vector<const llm::Finding*>& same_file) {
  const llm::Finding* by_line = nullptr;
  size_t line_matches = 0;
  for (const llm::Finding* p : same_file) {
    if (p->line == kept.line) {
      ++line_matches;
      by_line = p;
    }
  }
  if (line_matches == 1) return by_line;
  return same_file.size() == 1 ? same_file.front() : nullptr;
}

std::string first_chars(std::string_view s, size_t n) {
  return std::string(text::take_chars(s, n));
}

std::string findings_json(const std::vector<llm::Finding>& findings) {
  try {
    json::Ordered array = json::Ordered::array();
    for (const auto& f : findings) array.push_back(f.serialize());
    return json::pretty(array);
  } catch (const std::exception& e) {
    throw Error("could not serialize findings for critique: " + error_chain(e));
  }
}

std::vector<llm::Finding> critique(const Config& config, Backend& backend, const PrMeta& meta,
                                   std::string_view diff_text,
                                   const std::vector<llm::Finding>& proposed) {
  const std::string user = critique_user_text(config, meta, diff_text, proposed);
  const std::string answer = backend.complete(config, CRITIQUE_SYSTEM_PROMPT, user);

  const auto slice = llm::extract_json_array(answer);
  if (!slice)
    throw Error("Critique did not return a JSON array: " + first_chars(answer, text::kQuoteChars));
  llm::LenientFindings read;
  try {
    // The reader the other model replies go through: linear in the reply's size,
    // and building only what a finding keeps.
    json::JsonReader r(*slice);
    read = llm::lenient_findings(r);
    r.finish();
  } catch (const std::exception& e) {
    throw Error(fmt::format("Could not parse critique JSON ({}): {}", e.what(),
                            first_chars(*slice, text::kQuoteChars)));
  }
  read.log_warnings();
  // An empty array is a valid verdict that drops everything. An empty result with dropped entries
  // is a failed reply, and throwing here makes self_critique keep the originals.
  if (read.findings.empty() && read.dropped > 0) {
    throw Error(fmt::format("Critique returned {} unparseable finding(s): {}", read.dropped,
                            first_chars(*slice, text::kQuoteChars)));
  }
  // Matching looks only at proposed findings of the same file, so a long list
  // stays cheap.
  std::unordered_map<std::string_view, std::vector<const llm::Finding*>> by_file;
  // The string_view keys point into the proposed findings' own file names, so the map copies no
  // paths.
  for (const auto& p : proposed) by_file[p.file].push_back(&p);
  for (auto& kept : read.findings) {
    auto it = by_file.find(kept.file);
    const llm::Finding* original = it == by_file.end() ? nullptr : pick_original(kept, it->second);
    // A quote in the reply wins and only a missing one is refilled. The sample count is
    // overwritten either way, so a count written by the model is not used; without a match it
    // becomes null.
    if (!kept.existing_code && original) kept.existing_code = original->existing_code;
    kept.samples = original ? original->samples : std::nullopt;
  }
  // The explicit move is needed because returning a member of a local would copy the vector.
  return std::move(read.findings);
}

}  // namespace

std::string critique_user_text(const Config& config, const PrMeta& meta, std::string_view diff_text,
                               const std::vector<llm::Finding>& findings) {
  return fmt::format(
      "Repository: {}\nPull request: #{}\n\n--- BEGIN DIFF ---\n{}\n--- END DIFF ---\n\n--- "
      "PROPOSED FINDINGS (JSON) ---\n{}",
      meta.repo, meta.pr, llm::diff_sent(diff_text, config.max_diff_chars),
      findings_json(findings));
}

std::vector<llm::Finding> self_critique(const Config& config, Backend& backend, const PrMeta& meta,
                                        std::string_view diff_text,
                                        const std::vector<llm::Finding>& findings) {
  if (!config.self_critique || findings.empty()) return findings;
  try {
    return critique(config, backend, meta, diff_text, findings);
  } catch (const std::exception& e) {
    spdlog::warn("self-critique failed ({}); keeping original findings", error_chain(e));
  } catch (...) {
    // Catches what does not derive from std::exception, so that nothing thrown by the pass gets
    // out.
    spdlog::warn("self-critique failed ({}); keeping original findings", "unknown error");
  }
  return findings;
}

const llm::Finding* find_original_finding(const llm::Finding& kept,
                                          const std::vector<llm::Finding>& proposed) {
  std::vector<const llm::Finding*> same_file;
  for (const auto& p : proposed) {
    if (p.file == kept.file) same_file.push_back(&p);
  }
  return pick_original(kept, same_file);
}

}  // namespace zentrivo::review
