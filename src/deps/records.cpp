/*
 * Turns scan records into what a review output carries: an advisory becomes a JSON object, a
 * status becomes a fixed word, and two schema builders describe those same shapes. The functions
 * share no state and can be called in any order. Nothing ties writer to schema but matching
 * strings, so a member or status added on one side has to be added by hand on the other.
 */
#include "deps/records.hpp"

namespace zentrivo::deps {

std::string_view scan_status_name(ScanStatus s) {
  switch (s) {
    case ScanStatus::Disabled:
      return "disabled";
    case ScanStatus::NoLockfiles:
      return "no_lockfiles";
    case ScanStatus::Complete:
      return "complete";
    case ScanStatus::Truncated:
      return "truncated";
    case ScanStatus::Failed:
      return "failed";
  }
  // Reached only by a value outside the enumerators, such as a bad cast. It reads as "failed", so
  // an unknown status never passes for a finished check.
  return "failed";
}

namespace {
// Absent becomes null, while a present but empty string stays "", so the two remain distinct.
json::Ordered opt(const std::optional<std::string>& v) {
  return v ? json::Ordered(*v) : json::Ordered(nullptr);
}
}  // namespace

// All eight keys are written every time: an advisory without severity and fix still has both, as
// null.
json::Ordered to_json(const DepAdvisory& a) {
  json::Ordered o = json::Ordered::object();
  o["ecosystem"] = a.ecosystem;
  o["package"] = a.package;
  o["version"] = a.version;
  o["id"] = a.id;
  o["summary"] = a.summary;
  o["severity"] = opt(a.severity);
  o["fixed"] = opt(a.fixed);
  o["url"] = a.url;
  return o;
}

json::Sorted dep_advisory_schema() {
  using J = json::Sorted;
  J str = {{"type", "string"}};
  J props = {
      {"ecosystem", str},
      {"package", str},
      {"version", str},
      {"id",
       {{"type", "string"},
        {"description", "OSV, GHSA or CVE id, such as `RUSTSEC-2021-0079` or `GHSA-xxxx`."}}},
      {"summary", str},
      {"severity",
       {{"type", {"string", "null"}},
        {"description",
         "Coarse severity label (`CRITICAL`/`HIGH`/`MEDIUM`/`LOW`) when OSV reports one."}}},
      {"fixed",
       {{"type", {"string", "null"}},
        {"description", "First fixed version for this package, when known."}}},
      {"url", {{"type", "string"}, {"description", "Human-facing advisory URL."}}},
  };
  // `severity` and `fixed` are not required, so an object lacking them validates as well as one
  // where `to_json` wrote null.
  return J{
      {"type", "object"},
      {"description",
       "One vulnerability advisory OSV reported for an added dependency.\n\n"
       "Serialized onto `RunReviewOutput` so a caller can act on the scan without\n"
       "scraping the summary's markdown; `--fail-on advisories` gates CI on exactly\n"
       "this list."},
      {"properties", props},
      {"required", {"ecosystem", "package", "version", "id", "summary", "url"}},
  };
}

json::Sorted scan_status_schema() {
  using J = json::Sorted;
  // One `const` schema per status lets each value carry its own description. `value` must equal
  // the word `scan_status_name` returns.
  auto variant = [](const char* value, const char* description) {
    return J{{"type", "string"}, {"const", value}, {"description", description}};
  };
  return J{
      {"description",
       "How far a dependency scan got \xE2\x80\x94 what an empty advisory list actually means.\n\n"
       "[`scan`] fails open, so an empty list is returned for \"checked, all clean\"\n"
       "and for \"never checked\" alike. That is right for a review, which must not\n"
       "block on OSV, and wrong for a CI gate, which would pass exactly when it could\n"
       "not verify anything. The status keeps the two apart."},
      {"oneOf",
       {variant("disabled", "`CVE_SCAN` is off."),
        variant("no_lockfiles",
                "The diff changed no lockfile this scan reads, so there was nothing to check."),
        variant("complete", "Every changed package was checked."),
        variant("truncated",
                "More packages changed than `CVE_MAX_PACKAGES`; the rest went unchecked."),
        variant("failed", "The OSV query failed; nothing was checked.")}},
  };
}

}  // namespace zentrivo::deps
