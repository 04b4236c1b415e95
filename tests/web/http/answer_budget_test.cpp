// answer_budget: what a whole answer may hold of the budget, and that a hold gives its bytes
// back however it ends (released, moved from, replaced, destroyed).
#include "web/http/answer_budget.hpp"

#include <gtest/gtest.h>

#include <optional>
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

}  // namespace
}  // namespace kesa::web
