/*
 * Tests the count worker: spawn_count runs a thread that scans an indexed source with a predicate
 * and publishes CountProgress (count, done, error) through the handle's read. The tests cover an
 * empty source, a view's rows, and a growing source whose count follows new complete lines until
 * finish. They also cover cancellation during a long scan and during a stalled wait, OwnedCount
 * stopping its thread when reset, replaced or moved, and a failed thread start. A thread is known
 * to have ended when the shared_ptr use_count of its predicate drops back to 1.
 */
#include "core/workers/count_worker.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "core/platform/worker_thread.hpp"
#include "core/view/view.hpp"
#include "core/worker_test_source.hpp"

namespace kesa {
namespace {

using test::eventually;
using test::GrowingSource;
using test::indexed;
using test::RepeatSource;

// Accepts every line and remembers how many lines it saw after `flag` was set.
class Watching final : public RecordPredicate {
 public:
  // flag is loaded once into f so the check and the read use one pointer; it stays null until the
  // test sets it after spawn. All fields are atomic because the count thread and the test read
  // them together.
  bool test(const ScanLine&) override {
    const std::atomic<bool>* f = flag.load();
    if (f != nullptr && f->load()) ++after_flag;
    ++calls;
    return true;
  }
  std::atomic<const std::atomic<bool>*> flag{nullptr};
  std::atomic<std::uint64_t> calls{0};
  std::atomic<std::uint64_t> after_flag{0};
};

TEST(CountWorkerTest, EmptyCompleteSourceIsDoneAtOnce) {
  auto source = std::make_shared<GrowingSource>();
  source->finish();
  auto handle = spawn_count(indexed(source), std::make_shared<AcceptAll>());
  ASSERT_TRUE(eventually([&] { return handle.read().done; }));
  // An empty, finished source gives a count of 0, done set, and no error.
  EXPECT_EQ(handle.read(), (CountProgress{0, true, std::nullopt}));
}

TEST(CountWorkerTest, CountsTheRowsOfAView) {
  const ViewRoleKeys keys{{}, {FieldPath{"level"}}, {}};
  auto view = compile_view_with(
      ViewSpec{LevelFilter{Level::kWarn, LevelMode::kAtLeast}, {}, {}, false}, keys);
  ASSERT_TRUE(view.has_value());
  auto shared = std::make_shared<const CompiledView>(*view);
  // Each repeat holds three lines: a warn, a level 10 below warn, and non-JSON. Only one in three
  // passes, so 3000 repeats count 3000.
  auto warn =
      std::make_shared<RepeatSource>("{\"level\":\"warn\"}\n{\"level\":10}\nnot json\n", 3000);
  auto handle = spawn_count(indexed(warn), std::make_shared<ViewFilter>(shared));
  ASSERT_TRUE(eventually([&] { return handle.read().done; }));
  EXPECT_EQ(handle.read().count, 3000u);
}

TEST(CountWorkerTest, FollowsAGrowingSourceCountingEachLineOnce) {
  auto source = std::make_shared<GrowingSource>();
  source->append("a\nb\nc\n");
  auto handle = spawn_count(indexed(source), std::make_shared<AcceptAll>());
  ASSERT_TRUE(eventually([&] { return handle.read().count == 3; }));
  source->append("d\ne\nf");  // "f" is not visible until its line ends
  ASSERT_TRUE(eventually([&] { return handle.read().count == 5; }));
  // The sleep confirms the count holds at 5 and is not done while the source is unfinished.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(handle.read(), (CountProgress{5, false, std::nullopt}));
  source->append("\ng");  // ends "f"; "g" is unterminated and visible only once finished
  source->finish();
  ASSERT_TRUE(eventually([&] { return handle.read().done; }));
  // Seven lines a to g, with "g" counted only after finish.
  EXPECT_EQ(handle.read().count, 7u);
}

TEST(CountWorkerTest, CancelStopsALongCountWithin256Lines) {
  // Fifty million lines with a 200 µs sleep per read, so the scan cannot finish during the test.
  auto source =
      std::make_shared<RepeatSource>("{\"n\":1}\n", 50'000'000, std::chrono::microseconds(200));
  auto predicate = std::make_shared<Watching>();
  auto handle = spawn_count(indexed(source), predicate);
  // Points the predicate at the handle's cancel flag, so after_flag counts the lines tested after
  // stop sets it.
  predicate->flag = handle.cancel.get();
  ASSERT_TRUE(eventually([&] { return handle.read().count > 0; }));
  handle.stop();
  ASSERT_TRUE(eventually([&] { return predicate.use_count() == 1; }));  // the thread let go
  EXPECT_LE(predicate->after_flag.load(), 256u);
  const CountProgress last = handle.read();
  EXPECT_FALSE(last.done);
  EXPECT_GT(last.count, 0u);
  // The published count may lag behind the lines tested but never exceeds them.
  EXPECT_LE(last.count, predicate->calls.load());
}

TEST(CountWorkerTest, CancelEndsACountWaitingOnAStalledPipe) {
  auto source = std::make_shared<GrowingSource>();
  source->append("only line\n");
  auto predicate = std::make_shared<AcceptAll>();
  auto handle = spawn_count(indexed(source), predicate);
  ASSERT_TRUE(eventually([&] { return handle.read().count == 1; }));
  handle.stop();
  // The thread wakes from its 500 ms wait for growth and sees the flag.
  EXPECT_TRUE(
      eventually([&] { return predicate.use_count() == 1; }, std::chrono::milliseconds(2000)));
  // A stopped count keeps its last progress, and done stays false.
  EXPECT_EQ(handle.read(), (CountProgress{1, false, std::nullopt}));
}

// Every way an owner lets its count go stops the thread: the thread of a count over a source
// still arriving never ends by itself, and lets its predicate go only once stopped.
TEST(CountWorkerTest, AnOwnedCountStopsWhenReplacedOrDropped) {
  struct Way {
    const char* name;
    void (*let_go)(std::optional<OwnedCount>& owner);
  };
  const Way ways[] = {
      {"destroyed", [](std::optional<OwnedCount>& owner) { owner.reset(); }},
      {"replaced by another count",
       [](std::optional<OwnedCount>& owner) {
         auto other = std::make_shared<GrowingSource>();
         other->finish();
         *owner = start_owned_count(indexed(other), std::make_shared<AcceptAll>());
       }},
      {"replaced by an empty owner",
       [](std::optional<OwnedCount>& owner) { *owner = OwnedCount(); }},
      {"moved into an owner that is destroyed",
       [](std::optional<OwnedCount>& owner) { OwnedCount moved(std::move(*owner)); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    auto source = std::make_shared<GrowingSource>();
    source->append("a\nb\n");
    auto predicate = std::make_shared<AcceptAll>();
    std::optional<OwnedCount> owner(start_owned_count(indexed(source), predicate));
    ASSERT_TRUE(eventually([&] { return owner->read().count == 2; }));
    // Before letting go, the running thread still holds a reference to the predicate.
    EXPECT_GT(predicate.use_count(), 1);  // the thread still runs
    way.let_go(owner);
    EXPECT_TRUE(eventually([&] { return predicate.use_count() == 1; }));
  }
}

TEST(CountWorkerTest, AMovedOwnedCountKeepsCounting) {
  auto source = std::make_shared<GrowingSource>();
  source->append("a\n");
  auto predicate = std::make_shared<AcceptAll>();
  OwnedCount first = start_owned_count(indexed(source), predicate);
  OwnedCount second(std::move(first));
  // Assigning an empty owner to the moved-from one must not stop the thread that second now owns.
  first = OwnedCount();  // the moved-from owner holds nothing to stop
  source->append("b\n");
  ASSERT_TRUE(eventually([&] { return second.read().count == 2; }));
  // The moved-from owner reports a default CountProgress.
  EXPECT_EQ(first.read(), CountProgress{});
  source->finish();
  ASSERT_TRUE(eventually([&] { return second.read().done; }));
  EXPECT_EQ(second.read().count, 2u);
}

TEST(CountWorkerTest, ThreadThatCannotStartIsReported) {
  auto source = std::make_shared<GrowingSource>();
  source->finish();
  // With thread starts made to fail with EAGAIN, spawn_count still returns a handle, and its first
  // read already carries the error with a zero count and done false.
  testing::fail_thread_starts(1, EAGAIN);
  auto handle = spawn_count(indexed(source), std::make_shared<AcceptAll>());
  const CountProgress p = handle.read();
  EXPECT_EQ(p.count, 0u);
  EXPECT_FALSE(p.done);
  EXPECT_EQ(p.error, "cannot start count thread: Resource temporarily unavailable");
}

}  // namespace
}  // namespace kesa
