// The HTTP client against loopback servers: what goes on the wire, bodies read
// whatever the status, and every transport failure as a TransportError that
// never shows a header value.
#include "http/client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>

#include "fakes/loopback_server.hpp"
#include "platform/env.hpp"

namespace zentrivo::http {
namespace {

using fakes::LoopbackServer;
using namespace std::chrono_literals;

LoopbackServer echo_server() {
  return LoopbackServer({
      {"*", "/status/(\\d+)",
       [](const httplib::Request& req, httplib::Response& res) {
         res.status = std::stoi(req.matches[1]);
         res.set_content("body of " + std::string(req.matches[1]), "text/plain");
       }},
      {"GET", "/bytes",
       [](const httplib::Request&, httplib::Response& res) {
         res.set_content(std::string("ok \xff end"), "text/plain; charset=latin1");
       }},
  });
}

TEST(HttpClient, SendsMethodHeadersAndBodyAsGiven) {
  LoopbackServer srv({{"*", ".*", [](const httplib::Request&, httplib::Response& res) {
                         res.set_header("X-Reply", "yes");
                         res.set_content("{}", "application/json");
                       }}});
  Client client;
  auto req = Request::post(srv.base_url() + "/a//b/../c?x=1");
  req.bearer("sekrit")
      .header("X-Title", "")
      .header("HTTP-Referer", "https://r")
      .json_body(R"({"k":1})");
  Response resp = client.send(req);
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.body, "{}");
  EXPECT_EQ(resp.header("x-reply"), "yes");
  EXPECT_EQ(resp.header("X-Missing"), std::nullopt);

  auto got = srv.requests().at(0);
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.target, "/a//b/../c?x=1");  // the path goes out exactly as built
  EXPECT_EQ(got.header("Authorization"), "Bearer sekrit");
  // (An empty value goes out as "X-Title:"; the fake's parser drops such lines,
  // so it cannot be checked here.)
  EXPECT_EQ(got.header("Content-Type"), "application/json");
  EXPECT_EQ(got.body, R"({"k":1})");
  EXPECT_FALSE(got.has_header("User-Agent"));
  EXPECT_FALSE(got.has_header("Expect"));

  for (Method m : {Method::Get, Method::Put, Method::Patch, Method::Delete}) {
    client.send(Request::make(m, srv.base_url() + "/m"));
  }
  auto all = srv.requests();
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[1].method, "GET");
  EXPECT_EQ(all[2].method, "PUT");
  EXPECT_EQ(all[3].method, "PATCH");
  EXPECT_EQ(all[4].method, "DELETE");
}

// A produced body larger than libcurl's upload buffer arrives whole, with its
// length announced, and a 307 redirect sends it again from its first byte.
TEST(HttpClient, ProducedBodyIsSentWholeAndAgainAfterARedirect) {
  std::string big(5 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
  LoopbackServer srv(
      {{"POST", "/moved",
        [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/landing", 307); }},
       {"POST", "/landing", [](const httplib::Request&, httplib::Response& res) {
          res.set_content("{}", "application/json");
        }}});
  size_t at = 0;
  BodyProducer producer{big.size(),
                        [&](char* out, size_t room) {
                          size_t n = std::min(room, big.size() - at);
                          std::memcpy(out, big.data() + at, n);
                          at += n;
                          return n;
                        },
                        [&] { at = 0; }};
  auto req = Request::post(srv.base_url() + "/moved");
  req.json_body(std::move(producer));
  Response resp = Client().send(req);
  EXPECT_EQ(resp.status, 200);
  auto got = srv.requests();
  ASSERT_EQ(got.size(), 2u);
  for (const auto& r : got) {
    EXPECT_EQ(r.header("Content-Length"), std::to_string(big.size()));
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_TRUE(r.body == big) << r.target;
  }
}

// A reply announcing far more than it sends (here a tebibyte) ends as a transport
// failure, whatever the size limit: the announced length must not be allocated.
TEST(HttpClient, AFalseContentLengthIsATransportFailure) {
  LoopbackServer srv({{"GET", ".*", [](const httplib::Request&, httplib::Response& res) {
                         res.set_content_provider(uint64_t{1} << 40, "application/json",
                                                  [](size_t, size_t, httplib::DataSink& sink) {
                                                    sink.write("{}", 2);
                                                    return false;
                                                  });
                       }}});
  for (std::optional<uint64_t> limit : {std::optional<uint64_t>(1024), std::optional<uint64_t>()}) {
    auto req = Request::get(srv.base_url() + "/big");
    req.max_body_bytes = limit;
    req.timeout = 10s;
    EXPECT_THROW(Client().send(req), TransportError);
  }
}

// A large reply arrives whole with and without an announced length (chunked, so
// the body grows as it comes), and the size limit holds either way.
TEST(HttpClient, LargeRepliesWholeAndCappedWithOrWithoutALength) {
  std::string big;
  for (size_t i = 0; big.size() < (9u << 20); ++i) big += "line " + std::to_string(i) + "\n";
  LoopbackServer srv({
      {"GET", "/sized",
       [&](const httplib::Request&, httplib::Response& res) {
         res.set_content(big, "text/plain");
       }},
      {"GET", "/chunked",
       [&](const httplib::Request&, httplib::Response& res) {
         res.set_chunked_content_provider("text/plain", [&](size_t at, httplib::DataSink& sink) {
           if (at < big.size()) {
             sink.write(big.data() + at, std::min<size_t>(big.size() - at, 100000));
           } else {
             sink.done();
           }
           return true;
         });
       }},
  });
  Client client;
  for (const char* path : {"/sized", "/chunked"}) {
    SCOPED_TRACE(path);
    auto req = Request::get(srv.base_url() + path);
    EXPECT_TRUE(client.send(req).body == big);
    req.max_body_bytes = big.size();
    EXPECT_TRUE(client.send(req).body == big);
    req.max_body_bytes = big.size() - 1;
    EXPECT_THROW(client.send(req), TransportError);
  }
}

TEST(HttpClient, BodyIsReadWhateverTheStatus) {
  auto srv = echo_server();
  Client client;
  for (int status : {200, 201, 404, 429, 500, 502, 599}) {
    SCOPED_TRACE(status);
    Response r = client.send(Request::get(srv.base_url() + "/status/" + std::to_string(status)));
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.body, "body of " + std::to_string(status));
    EXPECT_EQ(r.success(), status < 300);
  }
  // Bytes that are not UTF-8 come out replaced, whatever the declared charset.
  EXPECT_EQ(client.send(Request::get(srv.base_url() + "/bytes")).text(), "ok \xEF\xBF\xBD end");
}

TEST(HttpClient, StatusTexts) {
  struct Case {
    long status;
    const char* text;
  };
  const Case cases[] = {{200, "200 OK"},
                        {401, "401 Unauthorized"},
                        {404, "404 Not Found"},
                        {429, "429 Too Many Requests"},
                        {500, "500 Internal Server Error"},
                        {502, "502 Bad Gateway"},
                        {599, "599 <unknown status code>"},
                        {299, "299 <unknown status code>"}};
  for (const auto& c : cases) EXPECT_EQ(status_text(c.status), c.text);
}

TEST(HttpClient, BaseUrlNeedsItsScheme) {
  const std::pair<const char*, bool> cases[] = {
      {"http://localhost:11434/v1", true},
      {"https://api.osv.dev", true},
      {"HTTPS://api.github.com", true},
      {"localhost:11434/v1", false},
      {"api.github.com", false},
      {"ftp://h/v1", false},
      {"http:/h", false},
      {"", false},
  };
  for (const auto& [base, ok] : cases) {
    SCOPED_TRACE(base);
    std::string err;
    try {
      check_base_url(base, "LLM_BASE_URL");
    } catch (const Error& e) {
      err = e.full();
    }
    EXPECT_EQ(err, ok ? "" : "LLM_BASE_URL must start with http:// or https://");
  }
}

TEST(HttpClient, Credentials) {
  EXPECT_EQ(base64(""), "");
  EXPECT_EQ(base64("a"), "YQ==");
  EXPECT_EQ(basic_auth_value("me@x.org", "tok"), "Basic bWVAeC5vcmc6dG9r");
  Request r;
  r.basic("u", "p");
  EXPECT_EQ(r.headers.at(0).value, "Basic dTpw");
}

TEST(HttpClient, TransportFailuresNeverShowSecrets) {
  auto srv = echo_server();
  // A port that was just free: connecting is refused.
  int closed_port = [] {
    LoopbackServer tmp;
    return tmp.port();
  }();
  struct Case {
    std::string url;
    Header extra;
    TransportError::Kind kind;
  };
  const std::string base = srv.base_url();
  const Case cases[] = {
      {"not a url", {"X-A", "v"}, TransportError::Kind::InvalidRequest},
      {"/relative/path", {"X-A", "v"}, TransportError::Kind::InvalidRequest},
      {"ftp://127.0.0.1/x", {"X-A", "v"}, TransportError::Kind::InvalidRequest},
      {base + "/status/200",
       {"X-Title", "bad\r\nInjected: 1"},
       TransportError::Kind::InvalidRequest},
      {base + "/status/200", {"X-Title", "bad\nvalue"}, TransportError::Kind::InvalidRequest},
      {base + "/status/200", {"Bad Name", "v"}, TransportError::Kind::InvalidRequest},
      {"http://127.0.0.1:" + std::to_string(closed_port) + "/x",
       {"X-A", "v"},
       TransportError::Kind::Connect},
      {"http://user:pw-secret@127.0.0.1:" + std::to_string(closed_port) + "/x?key=q-secret",
       {"X-A", "v"},
       TransportError::Kind::Connect},
      // TLS spoken to a plain-HTTP server fails the handshake.
      {"https://127.0.0.1:" + std::to_string(srv.port()) + "/status/200",
       {"X-A", "v"},
       TransportError::Kind::Handshake},
  };
  Client client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto req = Request::get(c.url);
    req.bearer("tok-secret").headers.push_back(c.extra);
    try {
      client.send(req);
      ADD_FAILURE() << "expected a transport error";
    } catch (const TransportError& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.full();
      for (const char* secret : {"tok-secret", "Injected", "pw-secret", "q-secret"}) {
        EXPECT_EQ(e.full().find(secret), std::string::npos) << e.full();
      }
    }
  }
  // No request reached the server's handlers.
  EXPECT_EQ(srv.request_count(), 0u);
  // A tab inside a value is allowed.
  auto ok = Request::get(base + "/status/204");
  ok.header("X-Tab", "a\tb");
  EXPECT_EQ(client.send(ok).status, 204);
}

TEST(HttpClient, TimeLimits) {
  LoopbackServer srv({{"GET", "/slow", [&srv](const httplib::Request&, httplib::Response& res) {
                         srv.pause(5s);
                         res.set_content("late", "text/plain");
                       }}});
  Client client(ClientOptions{200ms, 10s});
  try {
    client.send(Request::get(srv.base_url() + "/slow"));
    FAIL();
  } catch (const TransportError& e) {
    EXPECT_EQ(e.kind(), TransportError::Kind::Timeout) << e.full();
    EXPECT_EQ(e.message().rfind("request timed out for url (http://127.0.0.1:", 0), 0u);
  }
  // A per-request limit overrides the client's (none here).
  Client unlimited;
  auto req = Request::get(srv.base_url() + "/slow");
  req.timeout = 200ms;
  EXPECT_THROW(unlimited.send(req), TransportError);
}

// The stall limit ends an exchange in which nothing moves, waiting for the answer
// included, and says so; bytes that keep coming, however slowly, are no stall.
TEST(HttpClient, StallLimit) {
  LoopbackServer srv({
      {"GET", "/silent",
       [&srv](const httplib::Request&, httplib::Response& res) {
         srv.pause(30s);
         res.set_content("late", "text/plain");
       }},
      {"GET", "/trickle",
       [&srv](const httplib::Request&, httplib::Response& res) {
         res.set_chunked_content_provider("text/plain", [&srv](size_t, httplib::DataSink& sink) {
           srv.pause(200ms);
           return sink.write("x", 1);
         });
       }},
  });
  Client client;
  auto silent = Request::get(srv.base_url() + "/silent");
  silent.stall_timeout = 1s;
  try {
    client.send(silent);
    FAIL();
  } catch (const TransportError& e) {
    EXPECT_EQ(e.kind(), TransportError::Kind::Timeout);
    EXPECT_EQ(e.message(), "request timed out for url (" + srv.base_url() +
                               "/silent): nothing moved for 1000 milliseconds");
  }
  // A byte every 200 ms stays seconds clear of the stall limit on a loaded machine.
  auto trickle = Request::get(srv.base_url() + "/trickle");
  trickle.stall_timeout = 5s;
  trickle.timeout = 8s;
  try {
    client.send(trickle);
    FAIL();
  } catch (const TransportError& e) {
    EXPECT_EQ(e.kind(), TransportError::Kind::Timeout);
    // curl names the time it measured, which can fall a hair short of the exchange
    // limit; past the stall limit is what shows the trickle was no stall.
    const std::string said = "Operation timed out after ";
    const auto at = e.message().find(said);
    ASSERT_NE(at, std::string::npos) << e.message();
    EXPECT_GT(std::stol(e.message().substr(at + said.size())), 5000) << e.message();
  }
}

TEST(HttpClient, RedirectsAreFollowedWithoutCarryingAuthorizationElsewhere) {
  LoopbackServer other({{"GET", ".*", [](const httplib::Request&, httplib::Response& res) {
                           res.set_content("there", "text/plain");
                         }}});
  const std::string target = other.base_url() + "/landing";
  LoopbackServer srv({{"GET", "/moved", [&](const httplib::Request&, httplib::Response& res) {
                         res.set_redirect(target, 302);
                       }}});
  Client client;
  auto req = Request::get(srv.base_url() + "/moved");
  req.bearer("tok");
  Response r = client.send(req);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "there");
  ASSERT_EQ(other.request_count(), 1u);
  EXPECT_FALSE(other.requests()[0].has_header("Authorization"));
}

TEST(HttpClient, RedirectRules) {
  auto start = [](std::string url) {
    auto r = Request::post(std::move(url));
    r.header("PRIVATE-TOKEN", "glpat").bearer("tok").header("X-Other", "kept").json_body("{}");
    return r;
  };
  struct Case {
    std::string from, location;
    long status;
    std::string want_url;
    bool credentials;
    Method method;
  } cases[] = {
      {"http://h:1/a/b", "/c", 307, "http://h:1/c", true, Method::Post},
      {"http://h:1/a/b", "d?x=1", 308, "http://h:1/a/d?x=1", true, Method::Post},
      {"http://h:1/a", "http://h:2/a", 307, "http://h:2/a", false, Method::Post},
      {"http://h/a", "https://h/a", 302, "https://h/a", false, Method::Get},
      {"https://H:443/a", "https://h/z", 303, "https://h/z", true, Method::Get},
      {"https://h/a", "https://evil/a", 301, "https://evil/a", false, Method::Get},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.location);
    Request r = start(c.from);
    follow_redirect(r, c.status, c.location);
    EXPECT_EQ(r.url, c.want_url);
    bool has_auth = false, has_private = false, has_other = false;
    for (const auto& h : r.headers) {
      has_auth |= h.name == "Authorization";
      has_private |= h.name == "PRIVATE-TOKEN";
      has_other |= h.name == "X-Other";
    }
    EXPECT_EQ(has_auth, c.credentials);
    EXPECT_EQ(has_private, c.credentials);
    EXPECT_TRUE(has_other);
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.body.has_value(), c.method == Method::Post);
  }
  Request down = start("https://h/a");
  try {
    follow_redirect(down, 302, "http://h/a");
    FAIL() << "https to http was followed";
  } catch (const TransportError& e) {
    EXPECT_EQ(e.message(),
              "error following redirect for url (https://h/a): refusing to leave https for http");
  }
  Request other = start("https://h/a");
  EXPECT_THROW(follow_redirect(other, 302, "file:///etc/passwd"), TransportError);
}

TEST(HttpClient, SameResourceComparesOriginAndPathOnly) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"https://h/2.0/c?pagelen=100", "https://h/2.0/c?page=2", true},
      {"https://h/2.0/c", "https://H:443/2.0/c#x", true},
      {"https://h/2.0/c", "https://h/2.0/x/../c", true},
      {"https://h/2.0/c", "http://h/2.0/c", false},
      {"https://h/2.0/c", "https://h:8443/2.0/c", false},
      {"https://h/2.0/c", "https://g/2.0/c", false},
      {"https://h/2.0/c", "https://h/2.0/C", false},
      {"https://h/2.0/c", "https://h/2.0/c/", false},
      {"https://h/2.0/c", "https://h/2.0/c%2F..%2Fd", false},
      {"https://h/2.0/c", "not a url", false},
      {"not a url", "not a url", false},
  };
  for (const auto& [a, b, same] : cases) {
    SCOPED_TRACE(std::string(a) + " vs " + b);
    EXPECT_EQ(same_resource(a, b), same);
  }
}

TEST(HttpClient, RedirectLoopsStopAfterTen) {
  LoopbackServer srv(
      {{"GET", "/loop/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
          res.set_redirect("/loop/" + std::to_string(std::stoi(req.matches[1]) + 1), 302);
        }}});
  try {
    Client().send(Request::get(srv.base_url() + "/loop/0"));
    FAIL();
  } catch (const TransportError& e) {
    EXPECT_EQ(e.message().find("too many redirects") != std::string::npos, true) << e.message();
  }
  EXPECT_EQ(srv.request_count(), 11u);
}

// A server that answers every hop just within the time limit, with a redirect to
// itself: the limit covers the whole exchange, so it ends the exchange within three
// hops of 600 ms instead of holding it for one limit per hop (eleven here, then the
// redirect count). A loaded machine only makes the hops fewer.
TEST(HttpClient, OneTimeLimitCoversEveryRedirect) {
  LoopbackServer srv({{"GET", "/again", [&srv](const httplib::Request&, httplib::Response& res) {
                         srv.pause(600ms);
                         res.set_redirect("/again", 307);
                       }}});
  struct Case {
    const char* name;
    ClientOptions client;
    std::optional<std::chrono::milliseconds> request;
  };
  const Case cases[] = {
      {"the request's limit", {}, 1500ms},
      {"the client's limit", {.timeout = 1500ms}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto req = Request::get(srv.base_url() + "/again");
    req.timeout = c.request;
    const size_t before = srv.request_count();
    try {
      Client(c.client).send(req);
      FAIL();
    } catch (const TransportError& e) {
      EXPECT_EQ(e.kind(), TransportError::Kind::Timeout) << e.message();
      EXPECT_EQ(e.message().rfind("request timed out for url (" + srv.base_url() + "/again): ", 0),
                0u)
          << e.message();
    }
    EXPECT_LE(srv.request_count() - before, 3u);
  }
}

TEST(HttpClient, ProxyVariablesAreHonoured) {
  LoopbackServer proxy({{"GET", ".*", [](const httplib::Request&, httplib::Response& res) {
                           res.set_content("via proxy", "text/plain");
                         }}});
  const char* names[] = {"http_proxy", "no_proxy", "NO_PROXY"};
  std::vector<std::optional<std::string>> saved;
  for (const char* n : names) saved.push_back(platform::get_env(n));
  platform::set_env("http_proxy", proxy.base_url());
  platform::unset_env("no_proxy");
  platform::unset_env("NO_PROXY");
  Response r = Client().send(Request::get("http://zentrivo-proxy-test.invalid/path?q=1"));
  for (size_t i = 0; i < std::size(names); ++i) {
    if (saved[i]) {
      platform::set_env(names[i], *saved[i]);
    } else {
      platform::unset_env(names[i]);
    }
  }
  EXPECT_EQ(r.body, "via proxy");
  ASSERT_EQ(proxy.request_count(), 1u);
  EXPECT_EQ(proxy.requests()[0].header("Host"), "zentrivo-proxy-test.invalid");
}

TEST(HttpClient, ReusableAcrossThreads) {
  auto srv = echo_server();
  Client client;
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        if (client.send(Request::get(srv.base_url() + "/status/200")).status == 200) ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 40);
}

}  // namespace
}  // namespace zentrivo::http
