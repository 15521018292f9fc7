// Starts a cpp-httplib server on 127.0.0.1, on an ephemeral port, that hands every
// request, whatever its method, to one handler. Shared by the tests' loopback fakes
// and the fuzz targets' answer server.
#pragma once

#include <httplib.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace zentrivo::test {

// Listens from `thread` (the caller stops the server and joins it); returns the
// port once the server runs.
inline int listen_on_loopback(httplib::Server& server, const httplib::Server::Handler& handler,
                              std::thread& thread) {
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Patch(".*", handler);
  server.Delete(".*", handler);
  // Headers and body go out in separate writes; without this, Nagle's algorithm
  // and delayed ACKs add ~40 ms to every exchange.
  server.set_tcp_nodelay(true);
  // cpp-httplib gives up on a peer that has not read or sent for 5 s and closes the
  // connection mid-answer. A loaded machine leaves a client (above all a Windows one
  // under wine) unscheduled that long now and then, and a test then read "transfer
  // closed with N bytes remaining" instead of what it arranged; the fakes wait as
  // long as the tests' own time limits do.
  server.set_read_timeout(std::chrono::minutes(10));
  server.set_write_timeout(std::chrono::minutes(10));
  // Every answer closes its connection. cpp-httplib also closes a kept-alive
  // connection that has had no request for 5 s, and a client that read a large page
  // that long on a loaded machine then sent its next request into the closing
  // connection ("Send failure: Broken pipe", seen after 333 s of a hundred-page
  // listing). A longer wait would hold a server's stop as long, when a client
  // outlives it.
  server.set_keep_alive_max_count(1);
  int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("loopback server: cannot bind 127.0.0.1");
  thread = std::thread([&server] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port;
}

}  // namespace zentrivo::test
