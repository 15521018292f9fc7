// Paired timing for the in-process benchmarks: this code and its named peer run one
// after the other inside every iteration (the order alternating), so the drift of a
// shared machine's load falls on both alike; the figure to quote is the median of the
// per-iteration ratios, beside each side's median time, the processor and the load
// average.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace zentrivo::bench {

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The processor's model name, for the benchmark's context line: an absolute time
// means little without it.
inline std::string processor() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.starts_with("model name")) return line.substr(line.find(':') + 2);
  }
  return "unknown";
}
inline const bool kProcessorNoted = (benchmark::AddCustomContext("processor", processor()), true);

// The machine's one-minute load average.
inline double load_average() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

// Wall time of one call of `f`, in seconds.
template <class F>
double seconds_of(F& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times `ours` and `peer` once each per iteration, ours first on even iterations and
// the peer first on odd ones; `between` runs untimed before each of them (to reset a
// fake server's state, say). Counters: `ratio` (median of ours over peer; below 1 is
// faster), its `ratio_min` and `ratio_max`, the medians `ours_ms` and `peer_ms`, and
// `load` (the one-minute load average at the start and at the end, averaged).
template <class Ours, class Peer, class Between>
void paired(benchmark::State& state, Ours&& ours, Peer&& peer, Between&& between) {
  const double load_start = load_average();
  std::vector<double> ratios, ours_s, peer_s;
  bool ours_first = true;
  for (auto _ : state) {
    double a = 0, b = 0;
    if (ours_first) {
      between();
      a = seconds_of(ours);
      between();
      b = seconds_of(peer);
    } else {
      between();
      b = seconds_of(peer);
      between();
      a = seconds_of(ours);
    }
    ours_first = !ours_first;
    ours_s.push_back(a);
    peer_s.push_back(b);
    ratios.push_back(b > 0 ? a / b : 0);
  }
  state.counters["ratio"] = median(ratios);
  if (!ratios.empty()) {
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
  }
  state.counters["ours_ms"] = median(ours_s) * 1e3;
  state.counters["peer_ms"] = median(peer_s) * 1e3;
  state.counters["load"] = (load_start + load_average()) / 2;
}

template <class Ours, class Peer>
void paired(benchmark::State& state, Ours&& ours, Peer&& peer) {
  paired(state, ours, peer, [] {});
}

}  // namespace zentrivo::bench
