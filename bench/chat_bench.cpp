// Calls per second of the chat-completions client against the loopback fake,
// beside the same request made with bare libcurl (the floor our layer adds to) and
// with the curl command-line tool (one process per call).
//
//   make bench && ./build/chat_bench --benchmark_min_time=2
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include "fakes/chat_server.hpp"
#include "http/client.hpp"
#include "llm/chat.hpp"
#include "platform/platform.hpp"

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

void BM_ChatCompletion_SharedClient(benchmark::State& state) {
  auto& s = setup();
  zentrivo::http::Client client;
  for (auto _ : state) {
    auto c = zentrivo::llm::chat_completion(client, s.cfg, "system", s.user);
    benchmark::DoNotOptimize(c);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChatCompletion_SharedClient)->UseRealTime();

// What HttpBackend::complete does: a fresh client (and connection) per call.
void BM_ChatCompletion_FreshClient(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    zentrivo::http::Client client;
    auto c = zentrivo::llm::chat_completion(client, s.cfg, "system", s.user);
    benchmark::DoNotOptimize(c);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChatCompletion_FreshClient)->UseRealTime();

size_t sink(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// The same POST with a reused bare libcurl handle, body prebuilt, reply unparsed.
void BM_BareLibcurl(benchmark::State& state) {
  auto& s = setup();
  const std::string url = s.cfg.llm_base_url + "/chat/completions";
  const std::string body = zentrivo::llm::chat_request_body(s.cfg, "system", s.user);
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Authorization: Bearer bench-key");
  headers = curl_slist_append(headers, "Content-Type: application/json");
  std::string out;
  for (auto _ : state) {
    out.clear();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, sink);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
    if (curl_easy_perform(h) != CURLE_OK) state.SkipWithError("curl failed");
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareLibcurl)->UseRealTime();

// The curl tool, one process per request.
void BM_CurlCommand(benchmark::State& state) {
  auto& s = setup();
  const std::string url = s.cfg.llm_base_url + "/chat/completions";
  const std::string body = zentrivo::llm::chat_request_body(s.cfg, "system", s.user);
  for (auto _ : state) {
    auto r = zentrivo::platform::run_process(
        {"curl", "-sS", "-X", "POST", "-H", "Authorization: Bearer bench-key", "-H",
         "Content-Type: application/json", "--data-binary", "@-", url},
        {.stdin_data = body});
    if (!r.success()) state.SkipWithError("curl failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CurlCommand)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
