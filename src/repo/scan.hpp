// An ordered parallel scan: items pushed one by one (as a directory walk finds them) are
// worked on by a few threads a bounded window ahead, and their results are handed back
// on the pushing thread strictly in push order. Repository-wide reads are mostly system-
// call time, which spreads over cores; everything reported keeps the order. Used
// by the blast radius (repository search walks with search_tree, walk.hpp).
#pragma once

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace zentrivo::repo {

// `work` runs on worker threads and must not touch state the consumer changes;
// `consume(index, result)` runs on the pushing thread and returns false to stop (later
// items are then neither worked on nor consumed). Not reentrant.
template <class Item, class R>
class OrderedScan {
 public:
  OrderedScan(std::function<R(const Item&)> work, std::function<bool(size_t, R&)> consume)
      : work_(std::move(work)), consume_(std::move(consume)) {}
  OrderedScan(const OrderedScan&) = delete;
  OrderedScan& operator=(const OrderedScan&) = delete;
  ~OrderedScan() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    room_.notify_all();  // the pool joins as it goes out of scope
  }

  void push(Item item) {
    if (stopped()) return;
    if (pool_.empty() && pushed_ < kInlineBelow) {
      // Few items are not worth threads: work and consume right away.
      ++pushed_;
      R r = run(item);
      if (!consume_(pushed_ - 1, r)) stop();
      return;
    }
    ++pushed_;
    pending_.push_back(std::move(item));
    // Handing items over in batches keeps lock traffic and wake-ups (system calls) rare.
    if (pending_.size() >= kBatch) flush();
  }

  // Consumes every result still due, in order.
  void finish() {
    flush();
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    room_.notify_all();
    drain(true);
  }

 private:
  static constexpr size_t kInlineBelow = 64;
  static constexpr size_t kWindow = 512;  // results held ahead of the consumer at most
  static constexpr size_t kBatch = 128;
  static constexpr size_t kTake = 8;  // items a worker takes per visit to the lock

  void flush() {
    if (pending_.empty()) return;
    size_t wake;
    {
      std::lock_guard lock(mu_);
      for (auto& item : pending_) {
        items_.push_back(std::move(item));
        slots_.emplace_back();
      }
      wake = std::min(idle_, (pending_.size() + kTake - 1) / kTake);
    }
    pending_.clear();
    if (pool_.empty()) {
      const size_t n = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
      for (size_t t = 0; t < n; ++t) pool_.emplace_back([this] { worker(); });
      wake = n;
    }
    // Wake only workers that wait, and only as many as the batch can keep busy: each
    // wake-up is a system call and a trip through the scheduler.
    for (size_t k = 0; k < wake; ++k) room_.notify_one();
    drain(false);
  }

  R run(const Item& item) {
    try {
      return work_(item);
    } catch (...) {
      return R{};  // an item that fails contributes nothing
    }
  }
  bool stopped() {
    std::lock_guard lock(mu_);
    return stop_;
  }
  void stop() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    room_.notify_all();
  }

  void worker() {
    std::vector<Item> taken;
    std::vector<R> results;
    for (;;) {
      size_t first;
      taken.clear();
      {
        std::unique_lock lock(mu_);
        ++idle_;
        room_.wait(lock, [&] {
          return stop_ || (next_ < items_.size() && next_ < consumed_ + kWindow) ||
                 (done_ && next_ >= items_.size());
        });
        --idle_;
        if (stop_ || next_ >= items_.size()) return;
        first = next_;
        const size_t n = std::min({kTake, items_.size() - next_, consumed_ + kWindow - next_});
        for (size_t k = 0; k < n; ++k) taken.push_back(items_[next_++]);
      }
      results.clear();
      for (const Item& item : taken) results.push_back(run(item));
      bool wake;
      {
        std::lock_guard lock(mu_);
        for (size_t k = 0; k < results.size(); ++k) slots_[first + k] = std::move(results[k]);
        wake = waiting_ && consumed_ >= first && consumed_ < first + results.size();
      }
      if (wake) ready_.notify_one();
    }
  }

  // Takes every result ready in order in one visit to the lock, then consumes them
  // outside it: the workers share that lock for handing in results.
  void drain(bool block) {
    std::vector<R> ready;
    for (;;) {
      size_t first;
      bool window_full;
      {
        std::unique_lock lock(mu_);
        if (stop_ || consumed_ >= items_.size()) return;
        if (!slots_[consumed_]) {
          if (!block) return;
          waiting_ = true;
          ready_.wait(lock, [&] { return slots_[consumed_].has_value(); });
          waiting_ = false;
        }
        window_full = next_ >= consumed_ + kWindow;
        first = base_ + consumed_;
        while (consumed_ < items_.size() && slots_[consumed_]) {
          ready.push_back(std::move(*slots_[consumed_]));
          slots_[consumed_++].reset();
        }
      }
      if (window_full) room_.notify_all();
      for (size_t k = 0; k < ready.size(); ++k)
        if (!consume_(first + k, ready[k])) return stop();
      ready.clear();
    }
  }

  std::function<R(const Item&)> work_;
  std::function<bool(size_t, R&)> consume_;
  size_t pushed_ = 0;                 // items pushed so far (pushing thread only)
  const size_t base_ = kInlineBelow;  // index of items_[0]
  std::mutex mu_;
  std::condition_variable room_, ready_;
  std::deque<Item> items_;              // the threaded part, from index base_
  std::deque<std::optional<R>> slots_;  // their results until consumed
  size_t next_ = 0, consumed_ = 0;      // positions in items_
  bool stop_ = false, done_ = false;
  bool waiting_ = false;            // the consumer waits for slots_[consumed_]
  size_t idle_ = 0;                 // workers waiting for items
  std::vector<Item> pending_;       // pushed, not yet handed to the workers
  std::vector<std::jthread> pool_;  // last: joined first
};

}  // namespace zentrivo::repo
