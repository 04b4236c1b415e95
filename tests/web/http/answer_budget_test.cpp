// answer_budget: what a whole answer may hold of the budget, that a hold gives its bytes back
// however it ends (released, moved from, replaced, destroyed), and how long an answer that does
// not fit waits for room: while the answers held are written, not once they stop or its client
// has gone.
#include "web/http/answer_budget.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace kesa::web {
namespace {

TEST(AnswerBudget, AnAnswerGoesWithinTheLimitAloneOrSmall) {
  struct Case {
    const char* name;
    std::vector<std::size_t> held;  // taken before, in order, each fitting
    std::size_t bytes;
    bool fits;
  };
  // A limit of 100 bytes; 10 bytes or fewer always go.
  const Case cases[] = {
      {"the first, however large", {}, 1000, true},
      {"up to the limit", {60}, 40, true},
      {"one byte over the limit", {60}, 41, false},
      {"larger than the limit beside another", {1}, 100, false},
      {"a small one over a full budget", {100}, 10, true},
      {"a small one past an answer over the limit", {1000}, 10, true},
      {"one byte over small past a full budget", {100}, 11, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerBudget budget(100, 10);
    std::vector<AnswerBudget::Hold> holds;
    for (std::size_t bytes : c.held) {
      auto hold = budget.take(bytes);
      ASSERT_TRUE(hold);
      holds.push_back(std::move(*hold));
    }
    const std::size_t before = budget.held();
    auto hold = budget.take(c.bytes);
    EXPECT_EQ(hold.has_value(), c.fits);
    EXPECT_EQ(budget.held(), before + (c.fits ? c.bytes : 0));
  }
}

TEST(AnswerBudget, AHoldGivesItsBytesBackOnce) {
  AnswerBudget budget(100, 0);
  std::optional<AnswerBudget::Hold> first = budget.take(70);
  ASSERT_TRUE(first);
  EXPECT_FALSE(budget.take(40));
  AnswerBudget::Hold moved = std::move(*first);
  first.reset();  // the moved-from hold holds nothing
  EXPECT_EQ(budget.held(), 70u);
  moved.release();
  moved.release();
  EXPECT_EQ(budget.held(), 0u);
  {
    auto a = budget.take(30);
    auto b = budget.take(50);
    ASSERT_TRUE(a && b);
    *a = std::move(*b);  // replacing gives back what it held
    EXPECT_EQ(budget.held(), 50u);
  }
  EXPECT_EQ(budget.held(), 0u);
}

// A waiting answer goes once the held ones are written and released, however long that takes
// (here three looks), as long as they move in each look; it is refused after one look in which
// nothing moved, and at once when its client has gone.
TEST(AnswerBudget, AnAnswerWaitsForRoomWhileTheHeldOnesAreRead) {
  AnswerPatience patience;
  patience.look = std::chrono::seconds(1);
  patience.moving = 100;
  patience.longest = std::chrono::hours(1);
  const std::atomic<bool> here{false}, gone{true};
  {
    AnswerBudget budget(1000, 10, patience);
    std::optional<AnswerBudget::Hold> held = budget.take(1000);
    ASSERT_TRUE(held);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
      // Written on by its client, then read whole.
      const auto end = std::chrono::steady_clock::now() + 3 * patience.look;
      while (!stop && std::chrono::steady_clock::now() < end) {
        budget.wrote(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      held->release();
    });
    auto waited = budget.take_waiting(1000, here);
    stop = true;
    reader.join();
    EXPECT_TRUE(waited.has_value()) << "refused while the held answer was read";
    EXPECT_FALSE(held->holds());
  }
  {
    AnswerBudget budget(1000, 10, patience);
    auto held = budget.take(1000);
    ASSERT_TRUE(held);
    budget.wrote(99);  // less than moving, before the wait
    EXPECT_FALSE(budget.take_waiting(1000, here)) << "nothing held moved";
    EXPECT_FALSE(budget.take_waiting(1000, gone));
    auto small = budget.take_waiting(10, here);
    EXPECT_TRUE(small) << "a small one always goes";
    EXPECT_EQ(budget.held(), 1010u);
  }
}

}  // namespace
}  // namespace kesa::web
