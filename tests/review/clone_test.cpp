/*
 * Checks a cell that makes one clone on first request and hands the same shared handle to later
 * callers, and a function that resolves a clone target and then runs the clone step. Fake clones
 * raise a counter while a handle to them lives, so the tests can see both how often a clone was
 * made and when it was removed. The function takes its URL and clone steps as callables, which
 * keeps git and the network out of these tests.
 */
#include "review/clone.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/error.hpp"

namespace zentrivo {
namespace review {
namespace {

// Counts live checkouts. The clone module's handle type stays opaque here: the
// cell never looks inside, so a handle aliasing a counter stands in for it.
struct LiveCount {
  explicit LiveCount(std::atomic<int>& live) : live_(live) { ++live_; }
  ~LiveCount() { --live_; }
  std::atomic<int>& live_;
};

CloneHandle fake_clone(std::atomic<int>& live) {
  // The handle shares ownership of the LiveCount but points at its address under another type, so
  // it may be compared but must not be dereferenced.
  auto owner = std::make_shared<LiveCount>(live);
  return CloneHandle(owner, reinterpret_cast<const repo::CloneDir*>(owner.get()));
}

TEST(AgenticCloneCell, ClonesOnceAndSharesTheHandle) {
  // Declared outside the inner scope because ~LiveCount still writes to live when the cell and the
  // handles go.
  std::atomic<int> live = 0, calls = 0;
  {
    AgenticCloneCell cell;
    EXPECT_EQ(cell.get(), nullptr);
    auto init = [&] {
      ++calls;
      return fake_clone(live);
    };
    CloneHandle a = cell.get_or_init(init);
    CloneHandle b = cell.get_or_init(init);
    EXPECT_EQ(a, b);
    EXPECT_EQ(cell.get(), a);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(live, 1);
  }
  EXPECT_EQ(live, 0);  // dropping the cell and its users removes the checkout
}

TEST(AgenticCloneCell, FailedCloneLeavesItEmptyForTheNextSample) {
  std::atomic<int> live = 0;
  AgenticCloneCell cell;
  EXPECT_THROW(cell.get_or_init([]() -> CloneHandle { throw Error("git clone failed"); }), Error);
  EXPECT_EQ(cell.get(), nullptr);
  // A null handle counts as a failed clone too: it raises Error and leaves the cell open for the
  // next initialiser.
  EXPECT_THROW(cell.get_or_init([] { return CloneHandle(); }), Error);
  CloneHandle h = cell.get_or_init([&] { return fake_clone(live); });
  EXPECT_NE(h, nullptr);
  EXPECT_EQ(cell.get(), h);
}

TEST(AgenticCloneCell, OneInitialiserAtATime) {
  std::atomic<int> live = 0, calls = 0, inside = 0, most_inside = 0;
  AgenticCloneCell cell;
  std::vector<std::thread> threads;
  // Sized up front so that each thread writes its own slot and nothing reallocates.
  std::vector<CloneHandle> got(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      got[t] = cell.get_or_init([&] {
        int now = ++inside;
        most_inside = std::max(most_inside.load(), now);
        ++calls;
        // Gives other threads a chance to enter while inside is still raised, which would push
        // most_inside above 1.
        std::this_thread::yield();
        --inside;
        return fake_clone(live);
      });
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(most_inside, 1);
  for (const auto& h : got) EXPECT_EQ(h, got[0]);
}

TEST(CloneForAgenticReview, PassesHeadAndKeepsErrors) {
  std::atomic<int> live = 0;
  Config config;
  PrMeta meta;
  meta.head_sha = "abc123";
  std::string seen_url;
  std::optional<std::string> seen_rev;
  auto url = [](ProviderKind kind, const Config&, std::string_view repo) {
    return CloneTarget{std::string(providers::kind_name(kind)) + ":" + std::string(repo), {}};
  };
  auto clone = [&](const CloneTarget& t, const std::optional<std::string>& rev) {
    seen_url = t.url;
    seen_rev = rev;
    return fake_clone(live);
  };
  EXPECT_NE(clone_for_agentic_review("o/r", ProviderKind::GitHub, config, meta, url, clone),
            nullptr);
  EXPECT_EQ(seen_url, "github:o/r");
  EXPECT_EQ(seen_rev, "abc123");

  auto missing_token = [](ProviderKind, const Config&, std::string_view) -> CloneTarget {
    throw Error("Missing required env var: GH_TOKEN");
  };
  try {
    clone_for_agentic_review("o/r", ProviderKind::GitHub, config, meta, missing_token, clone);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.full(), "Missing required env var: GH_TOKEN");
  }
  // An exception that is not an Error comes back as one, with fixed text in front of its what();
  // the Error from missing_token came through unchanged.
  auto crashes = [](const CloneTarget&, const std::optional<std::string>&) -> CloneHandle {
    throw std::runtime_error("thread gone");
  };
  try {
    clone_for_agentic_review("o/r", ProviderKind::Bitbucket, config, PrMeta{}, url, crashes);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.full(), "the clone task ended without a result: thread gone");
  }
}

}  // namespace
}  // namespace review
}  // namespace zentrivo
