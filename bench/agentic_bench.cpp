// Agentic investigation on a large repository: the shallow sparse clone of a generated
// 30,000-file repository from a local bare repository standing in for the host (clone
// addresses redirected with git's url.<base>.insteadOf), alternated round by round
// with a plain `git clone --depth 1` of the same repository; then a six-turn
// investigation by the turn loop with the four repository tools over that clone, the
// model played by the scripted chat fake on 127.0.0.1, alternated with the same tool
// calls made directly. Reports the median ratios, the shares of the investigation
// spent in the tools, in the model exchange and in the loop itself, and peak memory.
//
//   make bench && ./build/agentic_bench
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "agent/tools.hpp"
#include "drevmoth/loop_runner.hpp"
#include "fakes/chat_server.hpp"
#include "generated_tree.hpp"
#include "paired.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"
#include "platform/temp_dir.hpp"
#include "repo/clone.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zentrivo;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 30'000;
constexpr int kTurns = 6;
constexpr int kRounds = 3;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

long children_peak_kib() {
  rusage ru{};
  getrusage(RUSAGE_CHILDREN, &ru);
  return ru.ru_maxrss;
}

long self_peak_kib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

void run(std::vector<std::string> argv, const fs::path& cwd = {}) {
  platform::ProcessOptions opts;
  if (!cwd.empty()) opts.cwd = cwd;
  auto r = platform::run_process(argv, opts);
  if (r.exit_code != 0) {
    std::fprintf(stderr, "%s failed: %s\n", argv[1].c_str(), r.err.c_str());
    std::exit(1);
  }
}

// Source-like files in ~2,000 directories, a few media files the sparse clone leaves out.
void generate(const fs::path& root) {
  std::mt19937 rng(7);
  const char* words[] = {"parse", "render", "compute", "fetch", "store", "load", "index"};
  for (int i = 0; i < kFiles; ++i) {
    const fs::path dir = zentrivo::bench::generated_dir(root, i);
    fs::create_directories(dir);
    std::string text;
    for (int f = 0; f < 12; ++f) {
      const std::string w = words[rng() % 7];
      text += "pub fn " + w + "_" + std::to_string(rng() % 5000) + "(x: u32) -> u32 {\n";
      text += "    let y = " + std::string(words[rng() % 7]) + "_" + std::to_string(rng() % 5000) +
              "(x);\n    y + 1\n}\n\n";
    }
    std::ofstream(dir / ("file" + std::to_string(i) + ".rs")) << text;
    if (i % 60 == 0)
      std::ofstream(dir / ("pic" + std::to_string(i) + ".png")) << std::string(20000, 'p');
  }
}

// A repository tool that adds the time of its calls to a shared total.
class TimedTool final : public drevmoth::Tool {
 public:
  TimedTool(drevmoth::ToolPtr inner, double* total_ms)
      : inner_(std::move(inner)), total_(total_ms) {}
  std::string name() const override { return inner_->name(); }
  std::string description() const override { return inner_->description(); }
  drevmoth::Json parameters() const override { return inner_->parameters(); }
  drevmoth::ToolResult call(std::string_view arguments) const override {
    auto t = Clock::now();
    auto r = inner_->call(arguments);
    *total_ += ms_since(t);
    return r;
  }

 private:
  drevmoth::ToolPtr inner_;
  double* total_;
};

}  // namespace

int main() {
  platform::TempDir base("zentrivo-agentic-bench");
  const fs::path src = base.path() / "src";
  const fs::path hosts = base.path() / "hosts";
  fs::create_directories(src);
  auto t = Clock::now();
  generate(src);
  run({"git", "init", "-q", "-b", "main"}, src);
  run({"git", "add", "-A"}, src);
  run({"git", "-c", "user.name=b", "-c", "user.email=b@example.com", "commit", "-q", "-m", "x"},
      src);
  run({"git", "clone", "--bare", "--quiet", src.string(), (hosts / "github.com/o/r.git").string()});
  std::printf("processor: %s\n", bench::processor().c_str());
  std::printf("generated %d files and the bare repository in %.0f ms\n", kFiles, ms_since(t));
  const fs::path config = base.path() / "gitconfig";
  std::ofstream(config) << "[url \"file://" << hosts.string() << "/\"]\n\tinsteadOf = https://\n"
                        << "[uploadpack]\n\tallowFilter = true\n\tallowAnySHA1InWant = true\n";
  platform::set_env("GIT_CONFIG_GLOBAL", config.string());
  platform::set_env("GIT_CONFIG_NOSYSTEM", "1");

  // ---- clone, alternated with its peer round by round ----
  std::vector<double> clone_ratios, clone_ms, peer_ms;
  std::unique_ptr<repo::CloneDir> clone;
  long clone_children_kib = 0;
  for (int round = 0; round < kRounds; ++round) {
    const fs::path peer_dir = base.path() / "peer";
    auto run_clone = [&] {
      clone.reset();
      auto t = Clock::now();
      clone = repo::clone({"https://github.com/o/r.git", CloneCredential{"x", "tok-bench"}},
                          std::nullopt);
      clone_ms.push_back(ms_since(t));
      if (round == 0) clone_children_kib = children_peak_kib();
    };
    auto run_peer = [&] {
      auto t = Clock::now();
      run({"git", "clone", "--depth", "1", "--quiet", "https://github.com/o/r.git",
           peer_dir.string()});
      peer_ms.push_back(ms_since(t));
    };
    if (round % 2 == 0) {
      run_clone();
      run_peer();
    } else {
      run_peer();
      run_clone();
    }
    fs::remove_all(peer_dir);
    clone_ratios.push_back(clone_ms.back() / peer_ms.back());
  }
  std::printf(
      "repo::clone (partial, sparse, scrub and proof walk) over `git clone --depth 1` (full "
      "checkout), %d alternated rounds: median ratio %.2f (min %.2f, max %.2f); medians %.0f / "
      "%.0f ms; peak RSS of a git child of the first clone %.1f MiB\n",
      kRounds, bench::median(clone_ratios),
      *std::min_element(clone_ratios.begin(), clone_ratios.end()),
      *std::max_element(clone_ratios.begin(), clone_ratios.end()), bench::median(clone_ms),
      bench::median(peer_ms), clone_children_kib / 1024.0);
  std::printf("load average: %.1f\n", bench::load_average());

  // ---- investigation, alternated with the same tool calls made directly ----
  fakes::FakeChatServer chat;
  using Call = fakes::ChatReply::Call;
  const std::vector<std::vector<Call>> turns = {
      {{"1", "grep", R"({"pattern":"compute_1[0-9]{3}\\("})"}},
      {{"2", "grep", R"({"pattern":"fn render_42\\(","context":3})"},
       {"3", "list_dir", R"({"path":"pkg1/mod8"})"}},
      {{"4", "references", R"({"symbol":"parse_77"})"}},
      {{"5", "read_file", R"({"path":"pkg0/mod0/sub0/file0.rs","start":1,"end":40})"}},
      {{"6", "grep", R"({"pattern":"(a+)+$"})"}, {"7", "read_file", R"({"path":"../x"})"}},
      {{"8", "grep", R"({"pattern":"load_4999"})"}},
  };

  double tools_ms = 0;
  auto inner = agent::repo_tools(clone->path(), {});
  auto tools = std::make_shared<drevmoth::ToolRegistry>();
  for (auto name : {"grep", "read_file", "list_dir", "references"})
    tools->register_tool(std::make_shared<TimedTool>(inner.get(name), &tools_ms));
  drevmoth::ProviderConfig pc;
  pc.base_url = chat.base_url();
  drevmoth::RunnerConfig rc;
  rc.explore_model = "explore";
  rc.final_model = "main";
  rc.max_turns = kTurns;
  drevmoth::LoopRunner runner(drevmoth::Provider(pc), tools, rc);

  struct Investigation {
    double run_ms, tools_ms, model_ms;
    unsigned turns;
  };
  auto investigate = [&] {
    for (const auto& calls : turns)
      chat.push(fakes::ChatReply::tool_calls(calls, R"({"total_tokens":900})"));
    chat.push(
        fakes::ChatReply::content(R"({"summary":"s","recommendation":"APPROVE","findings":[]})"));
    tools_ms = 0;
    double model_ms = 0;
    Clock::time_point turn_start;
    auto t = Clock::now();
    auto outcome = runner.run({"system", "user", {}, {}}, [&](const drevmoth::RunEvent& e) {
      if (e.kind == drevmoth::RunEvent::Kind::TurnStarted) turn_start = Clock::now();
      if (e.kind == drevmoth::RunEvent::Kind::ModelReplied) model_ms += ms_since(turn_start);
    });
    return Investigation{ms_since(t), tools_ms, model_ms, outcome.turns};
  };
  // The peer: the same eight tool calls, made straight on the tools in the same order
  // with the arguments' text as the model wrote it; checking that text is the loop's
  // own work, so it counts on the loop's side.
  size_t errors = 0;
  auto direct_calls = [&] {
    auto t = Clock::now();
    for (const auto& calls : turns) {
      for (const auto& c : calls) {
        // Some of the calls are refused by design (a path outside the clone, say).
        errors += inner.get(c.name)->call(c.arguments).index();
      }
    }
    return ms_since(t);
  };
  std::vector<double> run_ratios, tool_share, model_share, loop_share, run_ms, direct_ms, loop_ms;
  for (int round = 0; round < kRounds; ++round) {
    double direct = 0;
    Investigation inv{};
    if (round % 2 == 0) {
      inv = investigate();
      direct = direct_calls();
    } else {
      direct = direct_calls();
      inv = investigate();
    }
    run_ratios.push_back(inv.run_ms / direct);
    tool_share.push_back(inv.tools_ms / inv.run_ms);
    model_share.push_back(inv.model_ms / inv.run_ms);
    loop_share.push_back((inv.run_ms - inv.tools_ms - inv.model_ms) / inv.run_ms);
    run_ms.push_back(inv.run_ms);
    direct_ms.push_back(direct);
    loop_ms.push_back(inv.run_ms - inv.tools_ms - inv.model_ms);
  }
  std::printf(
      "investigation (%d turns) over the same tool calls made directly, %d alternated rounds: "
      "median ratio %.2f (min %.2f, max %.2f); medians %.0f / %.0f ms; of the investigation: "
      "tools %.1f%%, model exchange %.1f%%, the loop itself %.3f%%, %.2f ms (medians)\n",
      kTurns + 1, kRounds, bench::median(run_ratios),
      *std::min_element(run_ratios.begin(), run_ratios.end()),
      *std::max_element(run_ratios.begin(), run_ratios.end()), bench::median(run_ms),
      bench::median(direct_ms), 100 * bench::median(tool_share), 100 * bench::median(model_share),
      100 * bench::median(loop_share), bench::median(loop_ms));
  std::printf("load average: %.1f\n", bench::load_average());
  std::printf("peak RSS of this process: %.1f MiB (direct calls answered with a tool error: %zu)\n",
              self_peak_kib() / 1024.0, errors);
  return 0;
}
