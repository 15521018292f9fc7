/*
 * Sends chat requests through Provider to scripted loopback servers and checks what goes on the
 * wire, how the reply or error is read, which failures are tried again and how long each wait is.
 * A test queues replies first, then sends; the server hands them out in the order they were
 * queued. The fixture's config records each wait instead of sleeping, so the back-off schedule can
 * be compared as a list of milliseconds. That list and the server's request log run on across the
 * sends of one test, so counts build up unless a test clears the list or uses a fresh server. The
 * last test needs no server: it checks header parsing, text cutting and the wording of timeouts.
 */
#include "drevmoth/provider.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fakes/chat_server.hpp"
#include "http/client.hpp"
#include "platform/log.hpp"
#include "support/hang_guard.hpp"
#include "support/loopback_listen.hpp"
#include "test_paths.hpp"

namespace drevmoth {
namespace {

using zentrivo::fakes::ChatReply;
using zentrivo::fakes::FakeChatServer;
using namespace std::chrono_literals;

// Only the body is kept, so a test can pair it with its own status or delay. Its token count of 12
// serves as the mark that the good reply was the one read.
const std::string kOk = ChatReply::content("hi", R"({"total_tokens":12})").body;

class ProviderTest : public ::testing::Test {
 protected:
  // `retries` counts the sends after the first, so the default of 3 allows four requests in all.
  ProviderConfig config(uint32_t retries = 3) {
    ProviderConfig c;
    c.base_url = chat.base_url();
    c.api_key = "sk-test";
    c.max_retries = retries;
    // Every exchange with a fake is given the hang bound (see support/fake_limits.hpp).
    c.timeout = zentrivo::test::kHangBound;
    // The hook captures the fixture, so a config must not outlive the test. It returns at once,
    // which lets waits of many seconds cost nothing.
    c.sleep = [this](milliseconds d) { delays.push_back(d.count()); };
    return c;
  }
  // The error a send ends with.
  ProviderError failure(const ProviderConfig& c) {
    try {
      // The provider is built inside the try as well, so an error thrown by its constructor is
      // returned like one from send.
      Provider(c).send("chat/completions", Json{{"model", "m"}});
    } catch (const ProviderError& e) {
      return e;
    }
    ADD_FAILURE() << "send succeeded";
    return ProviderError::config("unreachable");
  }
  FakeChatServer chat;
  std::vector<long> delays;
};

TEST_F(ProviderTest, RequestShape) {
  auto c = config();
  // Trailing slashes on the base are dropped before the path is joined: the request must still
  // arrive at /v1/chat/completions.
  c.base_url += "//";
  c.headers = {{"HTTP-Referer", "https://example.invalid"}, {"X-Title", "mirelda"}};
  chat.push(ChatReply::raw(200, kOk));
  // A message that is present but null is a valid reply and comes back as the text "null"; a reply
  // without the member is a decode error, as BodiesThatAreNotReplies shows.
  ChatReply blank = ChatReply::raw(200, R"({"choices":[{"message":null}]})");
  chat.push(blank);
  Provider p(c);
  auto reply = p.send("chat/completions", Json{{"b", 1}, {"a", 2}});
  EXPECT_EQ(Json::parse(reply.message), (Json{{"role", "assistant"}, {"content", "hi"}}));
  EXPECT_EQ(reply.total_tokens, 12u);
  auto req = chat.requests().at(0);
  EXPECT_EQ(req.path, "/v1/chat/completions");
  EXPECT_EQ(req.header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(req.header("HTTP-Referer"), "https://example.invalid");
  EXPECT_EQ(req.header("X-Title"), "mirelda");
  EXPECT_EQ(req.body, R"({"a":2,"b":1})");

  // A key made of blanks counts as no key, so the second request carries no bearer token.
  c.api_key = "  ";
  auto null_message = Provider(c).send("chat/completions", Json::object());
  EXPECT_EQ(null_message.message, "null");
  EXPECT_EQ(chat.requests().at(1).header("Authorization"), "");

  c.base_url = " \t";
  // The blank base is refused by the constructor, before any request could be made.
  try {
    Provider bad(c);
    FAIL();
  } catch (const ProviderError& e) {
    EXPECT_EQ(e.kind(), ProviderError::Kind::Config);
    EXPECT_EQ(e.message(), "configuration error: base_url is empty");
  }
}

TEST_F(ProviderTest, RetriesWithBackOffThenGivesUp) {
  // Four replies cover the first attempt and its three retries.
  for (int i = 0; i < 4; ++i) chat.push(ChatReply::raw(503, R"({"error":{"message":"down"}})"));
  zentrivo::platform::log::Capture cap;
  auto e = failure(config());
  EXPECT_EQ(e.message(), "provider returned 503: down");
  EXPECT_EQ(e.debug(), R"(Api { status: 503, message: "down" })");
  EXPECT_EQ(chat.request_count(), 4u);
  // The wait doubles from 500 ms, and none follows the fourth failure because no attempt is left.
  // The warnings below match: three lines for four failures, each numbered by the attempt that
  // just failed.
  EXPECT_EQ(delays, (std::vector<long>{500, 1000, 2000}));
  EXPECT_EQ(cap.lines(),
            (std::vector<std::string>{
                "WARN retrying provider request attempt=1 max_attempts=4 delay_ms=500 "
                "error=provider returned 503: down",
                "WARN retrying provider request attempt=2 max_attempts=4 delay_ms=1000 "
                "error=provider returned 503: down",
                "WARN retrying provider request attempt=3 max_attempts=4 delay_ms=2000 "
                "error=provider returned 503: down"}));
}

TEST_F(ProviderTest, BackOffReachesItsCeiling) {
  chat.repeat(ChatReply::raw(500, "{}"));
  auto e = failure(config(7));
  // Doubling gives 500, 1000, 2000, 4000 and 8000; from there the wait stays at 8000 however many
  // retries remain.
  EXPECT_EQ(delays, (std::vector<long>{500, 1000, 2000, 4000, 8000, 8000, 8000}));
  EXPECT_EQ(e.message(), "provider returned 500: {}");
}

TEST_F(ProviderTest, RateLimitsAndRetryAfter) {
  chat.repeat(ChatReply::raw(429, "slow down"));
  auto e = failure(config());
  EXPECT_EQ(e.kind(), ProviderError::Kind::RateLimited);
  EXPECT_EQ(e.message(), "rate limited after 4 attempt(s)");
  EXPECT_EQ(e.debug(), "RateLimited { attempts: 4, retry_after: None }");
  EXPECT_EQ(delays, (std::vector<long>{500, 1000, 2000}));

  struct Case {
    ChatReply first;
    long delay;
  };
  // Retry-After is read as whole seconds and replaces the back-off, up to 60 seconds. A date is
  // not understood, and on a 503 the header is ignored, so both of those rows wait the usual first
  // 500 ms.
  const Case cases[] = {
      {ChatReply::raw(429, "").with_header("Retry-After", "30"), 30000},
      // A server cannot park the review for an hour.
      {ChatReply::raw(429, "").with_header("Retry-After", "3600"), 60000},
      {ChatReply::raw(429, "").with_header("Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"), 500},
      {ChatReply::raw(503, "").with_header("Retry-After", "30"), 500},
  };
  for (const auto& c : cases) {
    FakeChatServer fresh;
    fresh.push(c.first);
    fresh.push(ChatReply::raw(200, kOk));
    // The sends above, and each earlier row, left their waits in the list.
    delays.clear();
    auto pc = config();
    pc.base_url = fresh.base_url();
    EXPECT_EQ(Provider(pc).send("chat/completions", Json::object()).total_tokens, 12u);
    EXPECT_EQ(delays, std::vector<long>{c.delay});
  }
}

TEST_F(ProviderTest, WhichStatusesAreRetried) {
  const std::pair<int, bool> cases[] = {{400, false}, {404, false}, {408, true}, {500, true}};
  for (auto [status, retried] : cases) {
    SCOPED_TRACE(status);
    FakeChatServer fresh;
    fresh.push(ChatReply::raw(status, "x"));
    // Queued even for statuses that must not be retried: a wrong retry would then succeed, and
    // EXPECT_THROW would notice.
    fresh.push(ChatReply::raw(200, kOk));
    auto pc = config();
    pc.base_url = fresh.base_url();
    if (retried) {
      EXPECT_NO_THROW(Provider(pc).send("chat/completions", Json::object()));
    } else {
      EXPECT_THROW(Provider(pc).send("chat/completions", Json::object()), ProviderError);
    }
    EXPECT_EQ(fresh.request_count(), retried ? 2u : 1u);
  }
  zentrivo::platform::log::Capture cap;
  chat.push(ChatReply::raw(500, "x"));
  // With no retries allowed, a status that is otherwise retried ends the send at once, with no
  // warning logged.
  failure(config(0));
  EXPECT_EQ(chat.request_count(), 1u);
  EXPECT_TRUE(cap.lines().empty());
}

// Only a request that did not get through is sent again: a certificate, a request
// that cannot be built or a reply that broke off once begun (the model may have been
// paid for it) would fail again or cost twice.
TEST_F(ProviderTest, WhichTransportFailuresAreRetried) {
  using TK = zentrivo::http::TransportError::Kind;
  const std::pair<TK, bool> kinds[] = {
      {TK::InvalidRequest, false},
      {TK::Resolve, true},
      {TK::Connect, true},
      {TK::Timeout, true},
      {TK::Tls, false},
      {TK::Handshake, true},
      {TK::Io, true},
      {TK::Body, false},
      {TK::TooLarge, false},
      {TK::Other, false},
  };
  for (auto [kind, retried] : kinds) {
    SCOPED_TRACE(static_cast<int>(kind));
    EXPECT_EQ(ProviderError::transport(zentrivo::http::TransportError(kind, "x")).retryable(),
              retried);
  }

  // Driven through the client: the failure each server makes is classed as above.
  chat.push(ChatReply::content("half a reply", R"({"total_tokens":12})").broken_off());
  // Were the broken reply retried, this one would make the send succeed and failure() would report
  // it.
  chat.push(ChatReply::raw(200, kOk));
  auto e = failure(config());
  EXPECT_EQ(e.kind(), ProviderError::Kind::Transport);
  EXPECT_NE(e.message().find("connection error"), std::string::npos) << e.message();
  EXPECT_EQ(chat.request_count(), 1u);
  EXPECT_TRUE(delays.empty());

  // TLS spoken to a plain-HTTP server: the handshake breaks down, which is most often
  // a passing fault, so it is tried again like a refused connection.
  auto tls = config();
  tls.base_url = "https" + chat.base_url().substr(4);
  e = failure(tls);
  EXPECT_EQ(e.kind(), ProviderError::Kind::Transport);
  EXPECT_NE(e.message().find("TLS error"), std::string::npos) << e.message();
  EXPECT_EQ(delays, (std::vector<long>{500, 1000, 2000}));
}

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
// A certificate that does not verify would fail every attempt alike: no retry.
TEST_F(ProviderTest, ACertificateThatDoesNotVerifyIsNotRetried) {
  const std::filesystem::path dir = std::filesystem::path(ZENTRIVO_TESTDATA) / "tls";
  httplib::SSLServer server((dir / "untrusted.crt").c_str(), (dir / "untrusted.key").c_str());
  // Must come before the thread is started: a fatal assertion returns from the test, and
  // destroying a running std::thread ends the process.
  ASSERT_TRUE(server.is_valid());
  std::thread thread;
  const int port = zentrivo::test::listen_on_loopback(
      server,
      [](const httplib::Request&, httplib::Response& res) {
        // The handler would give a good reply, so the send can fail only before the request
        // reaches it.
        res.set_content(kOk, "application/json");
      },
      thread);
  auto c = config();
  c.base_url = "https://127.0.0.1:" + std::to_string(port) + "/v1";
  const ProviderError e = failure(c);
  // Stop comes before join, since the thread runs until the server stops. Both come before the
  // checks, which need only the saved error.
  server.stop();
  thread.join();
  EXPECT_EQ(e.kind(), ProviderError::Kind::Transport);
  EXPECT_NE(e.message().find("TLS error"), std::string::npos) << e.message();
  EXPECT_FALSE(e.retryable());
  EXPECT_TRUE(delays.empty());
}
#endif

// The message is kept as the model wrote it, for the loop to send back: its members in
// their order, strings and numbers as written, only the white space between tokens
// gone; the rest of the reply is read past.
TEST_F(ProviderTest, TheMessageComesAsWritten) {
  chat.push(ChatReply::raw(
      200,
      "{\"choices\": [ {\"message\": {\"role\": \"assistant\",\n \"content\": \"caf\\u00e9 \", "
      "\"n\": 1.50, \"signature\": {\"b\": [1, 2], \"a\": \"\\/\"}}}, {\"message\": 5}],"
      " \"usage\": {\"total_tokens\": 7}, \"extra\": [{}, {}]}"));
  // The namespace is spelled out because the plain name here means the fake server's reply type.
  const drevmoth::ChatReply reply = Provider(config()).send("chat/completions", Json::object());
  EXPECT_EQ(
      reply.message,
      R"({"role":"assistant","content":"caf\u00e9 ","n":1.50,"signature":{"b":[1,2],"a":"\/"}})");
  EXPECT_EQ(reply.total_tokens, 7u);
}

TEST_F(ProviderTest, BodiesThatAreNotReplies) {
  // An error member outranks both the 200 status and the empty choices, and the request is not
  // sent again.
  chat.push(ChatReply::raw(200, R"({"error":{"message":"quota"},"choices":[]})"));
  auto e = failure(config());
  EXPECT_EQ(e.message(), "provider returned 200: quota");
  EXPECT_EQ(chat.request_count(), 1u);

  // Text that is not JSON is quoted in the decode error, cut to 300 characters plus an ellipsis;
  // the error for a failed status below keeps 400.
  chat.push(ChatReply::raw(200, std::string(1000, 'x'), "text/plain"));
  e = failure(config());
  EXPECT_EQ(e.kind(), ProviderError::Kind::Decode);
  EXPECT_TRUE(e.message().ends_with(std::string(300, 'x') + "…")) << e.message();

  chat.push(ChatReply::raw(200, R"({"id":"x"})"));
  EXPECT_EQ(failure(config()).message(),
            "could not decode provider response: response had no choices[0].message");

  chat.push(ChatReply::raw(502, std::string(500, 'y') + "é"));
  EXPECT_EQ(failure(config(0)).message(), "provider returned 502: " + std::string(400, 'y') + "…");

  // A count that is negative, fractional or a string reads as 0 without failing the send. One past
  // 32 bits wraps: 4294967297 is 2^32 + 1, so it reads as 1.
  const std::pair<std::string, uint32_t> usages[] = {
      {R"({"total_tokens":-5})", 0},
      {R"({"total_tokens":1.5})", 0},
      {R"({"total_tokens":"9"})", 0},
      {R"({"total_tokens":4294967297})", 1},
  };
  for (const auto& [usage, want] : usages) {
    chat.push(ChatReply::content("x", usage));
    EXPECT_EQ(Provider(config()).send("chat/completions", Json::object()).total_tokens, want)
        << usage;
  }
}

// The slow answers would end when the server stops; the limit leaves a quick one
// seconds to spare on a loaded machine.
TEST_F(ProviderTest, TimeoutsAndRefusedConnectionsAreRetried) {
  chat.push(ChatReply::raw(200, kOk).after(60s));
  chat.push(ChatReply::raw(200, kOk));
  auto c = config(1);
  // Far below the 60 s the first reply is held back, so that attempt times out and the queued
  // quick reply answers the retry.
  c.timeout = 3s;
  EXPECT_EQ(Provider(c).send("chat/completions", Json::object()).total_tokens, 12u);
  EXPECT_EQ(delays, std::vector<long>{500});

  chat.push(ChatReply::raw(200, kOk).after(60s));
  c.max_retries = 0;
  auto e = failure(c);
  EXPECT_EQ(e.message(), "request timed out after 3s");

  // Clears the 500 ms wait of the first send, so that the count below covers the refused
  // connections alone.
  delays.clear();
  c.base_url = "http://127.0.0.1:1/v1";
  c.max_retries = 2;
  e = failure(c);
  EXPECT_EQ(e.kind(), ProviderError::Kind::Transport);
  EXPECT_TRUE(e.message().starts_with("transport error: ")) << e.message();
  EXPECT_EQ(delays.size(), 2u);
}

TEST(ProviderText, RetryAfterAndPreview) {
  // Blanks around the number and a leading plus are accepted, and seconds become milliseconds. A
  // sign with no digits, a number too large to hold or a stray control character gives no value,
  // not an error.
  const std::pair<std::string, std::optional<long>> cases[] = {
      {"30", 30000},
      {"+5", 5000},
      {" 7 ", 7000},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt},
      {"3\x01", std::nullopt},
  };
  for (const auto& [value, want] : cases) {
    zentrivo::http::Response r;
    r.headers = {{"retry-after", value}};
    auto got = parse_retry_after(r);
    EXPECT_EQ(got ? std::optional(got->count()) : std::nullopt, want) << value;
  }
  EXPECT_FALSE(parse_retry_after(zentrivo::http::Response{}));
  // The limit counts characters, not bytes: "héllo" takes six bytes in UTF-8 but fits a limit of
  // 5. A cut therefore never splits a character, as the four-byte emoji shows.
  EXPECT_EQ(text_preview("héllo", 5), "héllo");
  EXPECT_EQ(text_preview("héllo", 2), "hé…");
  EXPECT_EQ(text_preview("😀😀😀", 1), "😀…");
  EXPECT_EQ(ProviderError::timeout(120s).debug(), "Timeout(120s)");
  EXPECT_EQ(ProviderError::timeout(1500ms).message(), "request timed out after 1.5s");
  EXPECT_EQ(ProviderError::timeout(300ms).message(), "request timed out after 300ms");
}

}  // namespace
}  // namespace drevmoth
