// The chat-completions client against the loopback fake, in the same iterations as
// the same request made with bare libcurl (the floor our layer adds to) or with the
// curl command-line tool (one process per call); bench/paired.hpp.
//
//   make bench && ./build/chat_bench --benchmark_min_time=2
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include "fakes/chat_server.hpp"
#include "http/client.hpp"
#include "llm/chat.hpp"
#include "paired.hpp"
#include "platform/process.hpp"

namespace {

using zentrivo::Config;
using zentrivo::fakes::ChatReply;
using zentrivo::fakes::FakeChatServer;

const std::string kReview =
    R"({"summary":"One risky change.","recommendation":"APPROVE WITH CHANGES","findings":[)"
    R"({"severity":"HIGH","file":"src/a.rs","line":12,"body":"Unchecked index. Fix: use get().",)"
    R"("confidence":80}]})";

struct Setup {
  FakeChatServer chat;
  Config cfg;
  std::string user = std::string(4000, 'd');  // a small diff's worth of prompt
  Setup() {
    chat.repeat(ChatReply::content(
        kReview, R"({"prompt_tokens":900,"completion_tokens":80,"total_tokens":980})"));
    cfg.openrouter_api_key = "bench-key";
    cfg.llm_base_url = chat.base_url();
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

size_t sink(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// The same POST with a reused bare libcurl handle, body prebuilt, reply unparsed.
class BareLibcurl {
 public:
  explicit BareLibcurl(const Setup& s)
      : url_(s.cfg.llm_base_url + "/chat/completions"),
        body_(zentrivo::llm::chat_request_body(s.cfg, "system", s.user)) {
    headers_ = curl_slist_append(headers_, "Authorization: Bearer bench-key");
    headers_ = curl_slist_append(headers_, "Content-Type: application/json");
  }
  BareLibcurl(const BareLibcurl&) = delete;
  BareLibcurl& operator=(const BareLibcurl&) = delete;
  ~BareLibcurl() {
    curl_slist_free_all(headers_);
    curl_easy_cleanup(h_);
  }
  bool post() {
    out_.clear();
    curl_easy_setopt(h_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(h_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(h_, CURLOPT_POSTFIELDS, body_.c_str());
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, sink);
    curl_easy_setopt(h_, CURLOPT_WRITEDATA, &out_);
    return curl_easy_perform(h_) == CURLE_OK;
  }

 private:
  std::string url_, body_, out_;
  CURL* h_ = curl_easy_init();
  curl_slist* headers_ = nullptr;
};

// One call through our client, kept across calls or made fresh for each.
void complete(const Setup& s, zentrivo::http::Client& client) {
  auto c = zentrivo::llm::chat_completion(client, s.cfg, "system", s.user);
  benchmark::DoNotOptimize(c);
}
void complete_fresh(const Setup& s) {
  zentrivo::http::Client client;
  complete(s, client);
}

// A client kept across calls, beside bare libcurl with a kept handle.
void BM_Paired_SharedClientOverLibcurl(benchmark::State& state) {
  auto& s = setup();
  zentrivo::http::Client client;
  BareLibcurl bare(s);
  zentrivo::bench::paired(
      state, [&] { complete(s, client); },
      [&] {
        if (!bare.post()) state.SkipWithError("curl failed");
      });
}
BENCHMARK(BM_Paired_SharedClientOverLibcurl)->UseRealTime();

// What HttpBackend::complete does: a fresh client (and connection) per call.
void BM_Paired_FreshClientOverLibcurl(benchmark::State& state) {
  auto& s = setup();
  BareLibcurl bare(s);
  zentrivo::bench::paired(
      state, [&] { complete_fresh(s); },
      [&] {
        if (!bare.post()) state.SkipWithError("curl failed");
      });
}
BENCHMARK(BM_Paired_FreshClientOverLibcurl)->UseRealTime();

// A fresh client per call beside the curl tool, one process per request.
void BM_Paired_FreshClientOverCurlCommand(benchmark::State& state) {
  auto& s = setup();
  const std::string url = s.cfg.llm_base_url + "/chat/completions";
  const std::string body = zentrivo::llm::chat_request_body(s.cfg, "system", s.user);
  zentrivo::bench::paired(
      state, [&] { complete_fresh(s); },
      [&] {
        auto r = zentrivo::platform::run_process(
            {"curl", "-sS", "-X", "POST", "-H", "Authorization: Bearer bench-key", "-H",
             "Content-Type: application/json", "--data-binary", "@-", url},
            {.stdin_data = body});
        if (!r.success()) state.SkipWithError("curl failed");
      });
}
BENCHMARK(BM_Paired_FreshClientOverCurlCommand)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
