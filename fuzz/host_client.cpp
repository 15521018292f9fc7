// The code-host clients' readers of metadata, check runs, build statuses and file
// contents, reached through their real entry points against a loopback server on
// 127.0.0.1. The first byte picks the host and the call; the rest, cut into parts,
// are the answers in request order (answer_server.hpp).
#include "answer_server.hpp"
#include "core/error.hpp"
#include "fuzz.hpp"
#include "providers/bitbucket.hpp"
#include "providers/github.hpp"
#include "providers/gitlab.hpp"

using namespace zentrivo;
using namespace zentrivo::providers;

namespace {

struct Fixture : fuzz::HostSession {
  HostSettings settings;
  Fixture() {
    config.ci_status = true;
    settings = host_settings(config);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static Fixture f;
  f.server.queue(fuzz::split_parts(fuzz::as_text(data + 1, size - 1)));
  try {
    switch (data[0] % 6) {
      case 0:
        (void)github::get_meta(f.client, f.settings, "o/r", 1);
        break;
      case 1:
        (void)github::get_file_contents(f.client, f.settings, "o/r", "main", ".vexil.toml");
        break;
      case 2:
        (void)gitlab::get_meta(f.client, f.settings, "g/r", 1);
        break;
      case 3:
        (void)gitlab::get_diff(f.client, f.settings, "g/r", 1);
        break;
      case 4:
        (void)bitbucket::get_meta(f.client, f.settings, "w/r", 1);
        break;
      default:
        (void)bitbucket::get_file_contents(f.client, f.settings, "w/r", "main", ".vexil.toml");
        break;
    }
  } catch (const Error&) {
  }
  return 0;
}
