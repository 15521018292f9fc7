#include <fmt/format.h>

#include <iostream>

#include "core/error.hpp"
#include "platform/platform.hpp"

namespace zentrivo::platform {

namespace {
// Set once a line was read through the stream: what it buffered ahead is then only
// reachable through the stream, not through the descriptor.
bool stdin_stream_used = false;
}  // namespace

bool read_stdin_line(std::string& line) {
  stdin_stream_used = true;
  line.clear();
  if (!std::getline(std::cin, line)) {
    if (std::cin.bad()) throw Error(fmt::format("reading standard input: {}", last_os_error()));
    return !line.empty();
  }
  return true;
}

std::string read_stdin_all() {
  std::string out;
  if (stdin_stream_used) {
    char buf[65536];
    while (std::cin.read(buf, sizeof buf) || std::cin.gcount() > 0)
      out.append(buf, static_cast<size_t>(std::cin.gcount()));
    return out;
  }
  return detail::read_stdin_unbuffered();
}

}  // namespace zentrivo::platform
