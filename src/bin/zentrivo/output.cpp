#include "bin/zentrivo/output.hpp"

#include <cstdio>

namespace zentrivo::cli {

OutputSettings output_settings(const Args& args) {
  if (!args.command) return {!args.json && args.fail_on.empty(), args.json_out};
  if (const auto* local = std::get_if<LocalArgs>(&*args.command))
    return {local->human, local->json_out};
  if (const auto* pr = std::get_if<PrArgs>(&*args.command))
    return {pr->human && pr->fail_on.empty(), pr->json_out};
  return {};
}

namespace {
void write_all(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}
}  // namespace

void write_stdout(std::string_view text) {
  write_all(stdout, text);
}
void write_stderr(std::string_view text) {
  write_all(stderr, text);
}

}  // namespace zentrivo::cli
