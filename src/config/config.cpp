#include "config/config.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include "config/settings_table.hpp"
#include "core/error.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace zentrivo::config {

namespace {

// The variable's value when set; a value that is not valid UTF-8 counts as unset.
std::optional<std::string> env_text(const std::string& name) {
  auto raw = platform::get_env(name);
  if (!raw || !text::is_valid_utf8(*raw)) return std::nullopt;
  return raw;
}

// An unsigned decimal of exactly the width of T: an optional single "+", then ASCII
// digits only. Anything else, or a value beyond T's range, does not parse.
template <class T>
std::optional<T> parse_uint(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  T out{};
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 10);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return out;
}

using text::ascii_iequals;

// For unsigned decimal text beyond even double's range: infinity when it is huge,
// zero when it is tiny, decided by the decimal position of its first significant
// digit (the exponent saturates; out of range means far from 10^0 either way).
float out_of_range_limit(std::string_view s) {
  size_t e = s.find_first_of("eE");
  std::string_view mantissa = s.substr(0, e);
  size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return 0.0f;
  size_t point = std::min(mantissa.find('.'), mantissa.size());
  int64_t scale = first < point ? static_cast<int64_t>(point - first - 1)
                                : -static_cast<int64_t>(first - point);
  int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = s.substr(e + 1);
    bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+'))
      digits.remove_prefix(1);
    for (char c : digits) exponent = std::min<int64_t>(exponent * 10 + (c - '0'), 1'000'000'000);
    if (negative) exponent = -exponent;
  }
  return scale + exponent > 0 ? std::numeric_limits<float>::infinity() : 0.0f;
}

// Decimal float text: optional sign, digits with optional fraction and exponent, or
// the words inf / infinity / nan in any case. Out-of-range magnitudes round to
// infinity or zero as IEEE arithmetic does.
std::optional<float> parse_f32(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  float sign = negative ? -1.0f : 1.0f;
  if (ascii_iequals(s, "inf") || ascii_iequals(s, "infinity")) {
    return sign * std::numeric_limits<float>::infinity();
  }
  if (ascii_iequals(s, "nan")) return sign * std::numeric_limits<float>::quiet_NaN();
  // from_chars also takes "nan(...)", hex and words; only the plain syntax is ours.
  size_t i = 0, digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == exp_start) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;

  const char* end = s.data() + s.size();
  float f = 0;
  auto [ptr, ec] = std::from_chars(s.data(), end, f);
  if (ec == std::errc() && ptr == end) return sign * f;
  if (ec != std::errc::result_out_of_range) return std::nullopt;
  // Beyond float's range (or subnormal): double still holds it, and the conversion
  // rounds to infinity, zero or the subnormal as IEEE arithmetic does.
  double d = 0;
  auto [dptr, dec] = std::from_chars(s.data(), end, d);
  if (dec == std::errc::result_out_of_range) return sign * out_of_range_limit(s);
  if (dec != std::errc() || dptr != end) return std::nullopt;
  return sign * static_cast<float>(d);
}

// The whole file as UTF-8 text; empty when it cannot be read or is not UTF-8. A
// FIFO or a pipe is read like a file, up to 1 MiB: a directory, or more than that
// (/dev/zero), is a mistake worth a line, where a missing file may just be an
// optional one.
std::string read_prompt_file(const std::string& path) {
  std::string content;
  const auto res = platform::read_named_text(platform::path_from_utf8(path), content);
  if (res.status == platform::FileRead::NotRegular || res.status == platform::FileRead::TooLarge)
    spdlog::warn("EXTRA_SYSTEM_PROMPT_FILE {}: {}; no extra system prompt", text::one_line(path),
                 res.error);
  return res.status == platform::FileRead::Ok ? content : std::string();
}

// A comma-separated list: pieces trimmed of Unicode white space, empty pieces
// dropped. nullopt for blank text, which leaves the default in force.
std::optional<std::vector<std::string>> split_globs(std::string_view text) {
  if (text::trim(text).empty()) return std::nullopt;
  std::vector<std::string> out;
  std::string_view rest = text;
  while (true) {
    size_t comma = rest.find(',');
    std::string_view piece = text::trim(rest.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

// Trimmed: empty is off, "-" is standard output, anything else a file path.
std::optional<RunLogSink> parse_run_log(std::string_view text) {
  std::string_view t = text::trim(text);
  if (t.empty()) return std::nullopt;
  if (t == "-") return RunLogSink{RunLogSink::Kind::Stdout, {}};
  return RunLogSink{RunLogSink::Kind::File, platform::path_from_utf8(t)};
}

// What a value of `row` has to look like, for the warning about one that is not.
std::string expected_form(const SettingRow& row) {
  return std::visit(
      [](auto member) -> std::string {
        using T = std::remove_reference_t<decltype(std::declval<Config&>().*member)>;
        if constexpr (std::is_same_v<T, bool>) {
          return "\"true\" or \"false\"";
        } else if constexpr (std::is_same_v<T, float>) {
          return "a decimal number";
        } else if constexpr (std::is_integral_v<T>) {
          return fmt::format("a whole number from 0 to {}", std::numeric_limits<T>::max());
        } else {
          return "text";  // any text parses
        }
      },
      row.member);
}

struct SetVariable {
  std::string_view name;
  std::string text;
};

// The first of the row's names (then its aliases) that is set to UTF-8 text, even
// the empty text. A value that is not UTF-8 counts as unset, with a warning that
// names the variable and never shows the value: it may be a secret.
std::optional<SetVariable> first_set(const SettingRow& row) {
  auto try_name = [](std::string_view name) -> std::optional<SetVariable> {
    auto raw = platform::get_env(std::string(name));
    if (!raw) return std::nullopt;
    if (!text::is_valid_utf8(*raw)) {
      spdlog::warn("ignoring {}: expected UTF-8 text; treating it as unset", name);
      return std::nullopt;
    }
    return SetVariable{name, std::move(*raw)};
  };
  if (auto v = try_name(row.name)) return v;
  for (std::string_view alias : row.aliases) {
    if (auto v = try_name(alias)) return v;
  }
  return std::nullopt;
}

}  // namespace

std::string env_or(const std::string& name, std::string_view def) {
  if (auto v = env_text(name)) return std::move(*v);
  return std::string(def);
}

std::vector<std::string> env_globs(const std::string& name, const std::vector<std::string>& def) {
  auto v = env_text(name);
  if (!v) return def;
  return split_globs(*v).value_or(def);
}

bool parse_setting(const SettingRow& row, std::string_view text, Config& into,
                   const NamedFileCheck& check_file) {
  return std::visit(
      [&](auto member) {
        auto& field = into.*member;
        using T = std::remove_reference_t<decltype(field)>;
        if constexpr (std::is_same_v<T, std::string>) {
          if (row.kind != SpecKind::Path) {
            field = text;
          } else if (!text.empty() && field.empty()) {
            // A file that stands in for the text setting sharing this member, which
            // its own row, read first, left empty.
            if (check_file) check_file(row.name, platform::path_from_utf8(text));
            field = read_prompt_file(std::string(text));
          }
          return true;
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          if (auto globs = split_globs(text)) field = std::move(*globs);
          return true;
        } else if constexpr (std::is_same_v<T, std::optional<RunLogSink>>) {
          field = parse_run_log(text);
          return true;
        } else if constexpr (std::is_same_v<T, bool>) {
          if (text != "true" && text != "false") return false;
          field = text == "true";
          return true;
        } else if constexpr (std::is_same_v<T, float>) {
          auto f = parse_f32(text);
          if (f) field = *f;
          return f.has_value();
        } else {
          auto n = parse_uint<T>(text);
          if (n) field = std::max<T>(*n, static_cast<T>(row.minimum));
          return n.has_value();
        }
      },
      row.member);
}

void require_env(std::string_view value, std::string_view name) {
  if (value.empty()) throw Error(fmt::format("Missing required env var: {}", name));
}

void remember_secrets(const Config& config) {
  for (const auto& row : rows()) {
    if (row.kind != SpecKind::Secret) continue;
    secrets::remember(config.*std::get<std::string Config::*>(row.member));
  }
}

}  // namespace zentrivo::config

namespace zentrivo {

Config Config::from_env(const config::NamedFileCheck& check_file) {
  Config c;  // starts at the defaults; an unset or unreadable variable keeps them
  for (const auto& row : config::rows()) {
    auto set = config::first_set(row);
    if (!set) continue;
    // Empty text is how an env file leaves a setting at its default; only a value
    // that was meant as one and does not read as one is worth a warning.
    if (!config::parse_setting(row, set->text, c, check_file) && !set->text.empty()) {
      // Only booleans and numbers can fail, and each documents its default.
      spdlog::warn("ignoring {}: expected {}; using the default {}", set->name,
                   config::expected_form(row), row.default_text.value_or("value"));
    }
  }
  return c;
}

}  // namespace zentrivo
