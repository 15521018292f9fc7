// Dependency-scan records carried by every review output: the advisories of
// added or bumped dependency versions and how far the scan got. The scan itself
// (lockfiles, OSV) fills them; the command line's `--fail-on` gate reads them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "providers/types.hpp"

namespace zentrivo::deps {

struct DepAdvisory {
  std::string ecosystem;
  std::string package;
  std::string version;
  std::string id;
  std::string summary;
  std::optional<std::string> severity;
  std::optional<std::string> fixed;
  std::string url;
  bool operator==(const DepAdvisory&) const = default;
};

// What a scan found but does not show in full: advisories past the listed ones,
// which are counted only, and advisories whose details were never read, by why:
// OSV did not answer in time; it had no record (404), refused (another status),
// sent more than the size cap or text that does not read; or the id was past the
// CVE_MAX_PACKAGES distinct ids whose details are asked for.
struct Omitted {
  uint64_t unlisted = 0;
  uint64_t details_late = 0;
  uint64_t details_refused = 0;
  uint64_t details_unasked = 0;

  uint64_t without_details() const { return details_late + details_refused + details_unasked; }
  bool operator==(const Omitted&) const = default;
};

enum class ScanStatus { Disabled, NoLockfiles, Complete, Truncated, Failed };

// What a "truncated" scan could not check, for a gate to name: packages past
// CVE_MAX_PACKAGES, and what the diff it read lacked. Of the changed files whose
// changes the diff lacked (withheld by the host, or left out for size), the
// lockfiles are named by path: files the scan reads that the change does not remove.
struct Unchecked {
  bool past_max_packages = false;
  uint64_t withheld = 0;
  std::vector<std::string> withheld_lockfiles;
  uint64_t left_out = 0;
  std::vector<std::string> left_out_lockfiles;
  // How the host's list of changed files ended, and how many it listed when cut.
  Withheld::ListCut list_cut = Withheld::ListCut::None;
  uint64_t listed = 0;

  // Whether the diff lacked what the scan would have read.
  bool unseen() const {
    return !withheld_lockfiles.empty() || !left_out_lockfiles.empty() ||
           list_cut != Withheld::ListCut::None;
  }
};

std::string_view scan_status_name(ScanStatus s);

json::Ordered to_json(const DepAdvisory& a);

// Schema definitions, as placed under "$defs" by a root document.
json::Sorted dep_advisory_schema();
json::Sorted scan_status_schema();

}  // namespace zentrivo::deps
