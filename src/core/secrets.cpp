/*
 * Keeps one process-wide list of secrets and blanks them out of text. Adding takes the lock
 * exclusively; blanking by that list shares it. The overload given a list takes no lock and goes
 * in list order.
 */
#include "core/secrets.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace zentrivo::secrets {

namespace {

struct Remembered {
  std::shared_mutex mu;
  // Longest first, so a secret that holds another is blanked whole.
  std::vector<std::string> values;
  std::atomic<bool> any{false};
};

Remembered& remembered() {
  // Never destroyed: a message may be made while the process exits.
  static Remembered* r = new Remembered;
  return *r;
}

void blank_one(std::string& text, std::string_view secret) {
  // A secret shorter than kMinPiece, possible in a caller's own list, must match whole.
  const std::string_view probe = secret.substr(0, std::min(secret.size(), kMinPiece));
  for (size_t at = text.find(probe); at != std::string::npos;
       at = text.find(probe, at + kBlank.size())) {
    // With secret "abcdefghij", "abcdefghiX" matches 9 bytes and becomes "***X".
    size_t n = probe.size();
    while (n < secret.size() && at + n < text.size() && text[at + n] == secret[n]) ++n;
    text.replace(at, n, kBlank);
  }
}

}  // namespace

void remember(std::string_view secret) {
  if (secret.size() < kMinPiece) return;
  Remembered& r = remembered();
  std::unique_lock lock(r.mu);
  if (std::find(r.values.begin(), r.values.end(), secret) != r.values.end()) return;
  // Inserting before the first shorter value keeps the order longest first; equal lengths stay in
  // order of arrival.
  auto at = std::find_if(r.values.begin(), r.values.end(),
                         [&](const std::string& v) { return v.size() < secret.size(); });
  r.values.insert(at, std::string(secret));
  r.any = true;
}

std::string blank(std::string text) {
  Remembered& r = remembered();
  // Skips the lock while nothing has been remembered.
  if (!r.any) return text;
  std::shared_lock lock(r.mu);
  return blank(std::move(text), r.values);
}

std::string blank(std::string text, std::span<const std::string> secrets) {
  for (const auto& secret : secrets)
    if (!secret.empty()) blank_one(text, secret);
  return text;
}

}  // namespace zentrivo::secrets
