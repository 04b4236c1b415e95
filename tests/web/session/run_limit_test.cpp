// Unit: run_limit (`RunLimit`, `RunSlot`, `IdSequence`).
#include "web/session/run_limit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace kesa::web {
namespace {

// A limit that lives inside what its slots keep alive, as the state's limits do.
struct Owner {
  explicit Owner(std::uint64_t limit) : limit(limit) {}
  RunLimit limit;
};

// Every way a slot can end gives its place back exactly once: two slots of a limit of two are
// taken, the case does what it does, and then exactly `left` places are out.
TEST(RunLimit, EverySlotGivesItsPlaceBackExactlyOnce) {
  struct Case {
    const char* name;
    std::function<void(std::optional<RunSlot>&, std::optional<RunSlot>&)> act;
    std::uint64_t left;
  };
  const std::vector<Case> cases = {
      {"destroyed", [](auto& a, auto&) { a.reset(); }, 1},
      {"released, then destroyed",
       [](auto& a, auto&) {
         a->release();
         a->release();
         a.reset();
       },
       1},
      {"moved into a new slot that is destroyed",
       [](auto& a, auto&) {
         { RunSlot moved(std::move(*a)); }
         a.reset();  // the moved-from slot gives nothing back
       },
       1},
      {"moved onto a held slot",
       [](auto& a, auto& b) {
         *b = std::move(*a);  // b's own place goes back at once
         a.reset();
       },
       1},
      {"moved onto itself",
       [](auto& a, auto&) {
         RunSlot& same = *a;
         *a = std::move(same);
       },
       2},
      {"both destroyed",
       [](auto& a, auto& b) {
         a.reset();
         b.reset();
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto owner = std::make_shared<Owner>(2);
    std::optional<RunSlot> a = owner->limit.try_take(owner);
    std::optional<RunSlot> b = owner->limit.try_take(owner);
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(owner->limit.try_take(owner).has_value());  // a refusal takes nothing
    EXPECT_EQ(owner->limit.taken(), 2u);
    c.act(a, b);
    EXPECT_EQ(owner->limit.taken(), c.left);
    a.reset();
    b.reset();
    EXPECT_EQ(owner->limit.taken(), 0u);
  }
}

// The slot is the last holder of its limit's owner: giving it back must count down before the
// owner (and the limit with it) is freed; the sanitizer sees a wrong order.
TEST(RunLimit, ASlotKeepsItsOwnerAliveUntilItIsGivenBack) {
  // Not make_shared: the weak watch must not keep the owner's memory alive.
  std::shared_ptr<Owner> owner(new Owner(1));
  const std::weak_ptr<Owner> watch = owner;
  std::optional<RunSlot> slot = owner->limit.try_take(owner);
  ASSERT_TRUE(slot.has_value());
  owner.reset();
  EXPECT_FALSE(watch.expired());
  slot.reset();
  EXPECT_TRUE(watch.expired());
}

// However many threads ask at once, no more than the limit hold a slot, and every place comes
// back.
TEST(RunLimit, NeverAdmitsMoreThanTheLimitAcrossThreads) {
  constexpr std::uint64_t kLimit = 3;
  auto owner = std::make_shared<Owner>(kLimit);
  std::atomic<std::uint64_t> holding{0};
  std::atomic<std::uint64_t> most{0};
  std::atomic<std::uint64_t> admitted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        std::optional<RunSlot> slot = owner->limit.try_take(owner);
        if (!slot) continue;
        admitted.fetch_add(1);
        const std::uint64_t now = holding.fetch_add(1) + 1;
        std::uint64_t seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        holding.fetch_sub(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_LE(most.load(), kLimit);
  EXPECT_GT(admitted.load(), 0u);
  EXPECT_EQ(owner->limit.taken(), 0u);
}

// Numbers taken on many threads at once are all different and, together, exactly 1..N.
TEST(IdSequence, NumbersAreUniqueAcrossThreadsAndStartAtOne) {
  constexpr int kThreads = 8;
  constexpr int kEach = 20000;
  IdSequence ids;
  std::vector<std::vector<std::uint64_t>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) taken[t].push_back(ids.take());
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<std::uint64_t> all;
  for (const auto& part : taken) all.insert(all.end(), part.begin(), part.end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads) * kEach);
  for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], i + 1);
}

}  // namespace
}  // namespace kesa::web
