// Test helper: the limits of a test's exchanges with the fakes.
#pragma once

#include <chrono>

#include "config/config.hpp"
#include "support/hang_guard.hpp"

namespace zentrivo::test {

// A test that exchanges with the fakes is about what is read and written, not how
// fast a socket is: beside other work a page at the answer cap went 30 s without a
// byte in the sanitizer build (a code host's stall limit), and a model's critique
// took 95 s of the 120 s a model call is given. So every exchange with a host's or
// the model's fake is given the hang bound; a test of a limit sets its own after.
inline void give_exchanges_the_hang_bound(Config& c) {
  c.host_limits.stall = c.host_limits.answer_exchange = c.host_limits.text_exchange = kHangBound;
  c.timeout_secs = std::chrono::seconds(kHangBound).count();
}

// The default settings with the limits above, for a test that points them at fakes.
inline Config config_for_fakes() {
  Config c;
  give_exchanges_the_hang_bound(c);
  return c;
}

}  // namespace zentrivo::test
