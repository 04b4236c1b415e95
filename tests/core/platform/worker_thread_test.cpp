/*
 * Tests WorkerOwner, which starts named threads, each with an optional cancel callback, and stops
 * them within a time bound. stop cancels each worker still running, waits up to the bound and
 * returns whether all of them ended. Workers still running at the bound are let go; wait_quiet
 * waits for them afterwards, and a later stop neither cancels nor waits. Failed thread starts,
 * injected with testing::fail_thread_starts, come back as system errors that carry the thread
 * name. A spool blocked on a pipe read ends only at its next read after the cancel.
 */
#include "core/platform/worker_thread.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <future>

#include "core/source/line_index.hpp"
#include "core/source/spool.hpp"
#include "core/worker_test_source.hpp"
#include "core/workers/count_worker.hpp"

namespace kesa {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::GrowingSource;
using test::indexed;

// The index and the count follow a source that never completes, so only the cancel made by stop
// can end them.
TEST(WorkerOwnerTest, StopEndsAndJoinsWorkersThatWouldRunForever) {
  // A source that never completes: the count and the index follow it until cancelled.
  auto source = std::make_shared<GrowingSource>();
  source->append("{\"level\":\"warn\"}\n");
  WorkerOwner owner;
  auto index = spawn_index(source, owner);
  auto count = spawn_count(indexed(source), std::make_shared<AcceptAll>(), owner);
  ASSERT_TRUE(eventually([&] { return count.read().count == 1; }));
  ASSERT_TRUE(eventually([&] { return index->progress().lines_counted == 1; }));
  EXPECT_EQ(owner.running(), 2u);

  const auto asked = std::chrono::steady_clock::now();
  // stop returns true only when both workers joined within the bound. The elapsed-time check shows
  // it returned early rather than waiting the bound out.
  EXPECT_TRUE(owner.stop(kWorkerJoinBound));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, kWorkerJoinBound);
  EXPECT_EQ(owner.running(), 0u);
  EXPECT_TRUE(index->cancelled());
  // Both were cancelled before the source completed, so the count is not marked done and no total
  // line count was set.
  EXPECT_FALSE(count.read().done);
  EXPECT_FALSE(index->progress().total_lines.has_value());
}

TEST(WorkerOwnerTest, AWorkerPastTheBoundIsLetGoAndEndsByItself) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> cancels{0};
  auto owner = std::make_unique<WorkerOwner>();
  ASSERT_TRUE(owner->start(
      "kesa-test", [released] { released.wait(); }, [&] { ++cancels; }));

  // The worker blocks on the future, so the 50 ms bound passes. stop returns false after calling
  // cancel once, and the worker still counts as running.
  EXPECT_FALSE(owner->stop(50ms));
  EXPECT_EQ(cancels.load(), 1);
  EXPECT_EQ(owner->running(), 1u);
  EXPECT_FALSE(owner->wait_quiet(10ms));
  // Nothing is kept any more: a second stop neither cancels nor waits.
  EXPECT_TRUE(owner->stop(0ms));
  EXPECT_EQ(cancels.load(), 1);

  // Releasing the future lets the let-go worker finish, so wait_quiet now returns true before the
  // owner is destroyed.
  release.set_value();
  EXPECT_TRUE(owner->wait_quiet(5s));
  owner.reset();
}

// The worker ended before stop was called, so its cancel callback is never run.
TEST(WorkerOwnerTest, AnEndedWorkerIsNotCancelledAgain) {
  std::atomic<int> cancels{0};
  WorkerOwner owner;
  ASSERT_TRUE(owner.start(
      "kesa-test", [] {}, [&] { ++cancels; }));
  ASSERT_TRUE(owner.wait_quiet(5s));
  EXPECT_TRUE(owner.stop(0ms));
  EXPECT_EQ(cancels.load(), 0);
}

// The exception ends that worker's thread only. The owner still joins it, and the test process
// keeps running.
TEST(WorkerOwnerTest, AnExceptionEndsOnlyItsWorker) {
  WorkerOwner owner;
  ASSERT_TRUE(owner.start("kesa-test", [] { throw std::runtime_error("boom"); }));
  EXPECT_TRUE(owner.join_for(5s));
  EXPECT_EQ(owner.running(), 0u);
}

// The next thread start fails with EAGAIN. start returns the error instead of running the body,
// and the owner keeps nothing, so join_for(0ms) succeeds at once.
TEST(WorkerOwnerTest, AStartThatFailsReportsTheSystemError) {
  testing::fail_thread_starts(1, EAGAIN);
  WorkerOwner owner;
  bool ran = false;
  auto started = owner.start("kesa-test", [&] { ran = true; });
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().message(), "Resource temporarily unavailable");
  EXPECT_TRUE(owner.join_for(0ms));
  EXPECT_FALSE(ran);
  EXPECT_EQ(owner.running(), 0u);

  // A start without an owner reports the same failure, carrying the thread's name and the errc
  // value alongside the message.
  testing::fail_thread_starts(1, EAGAIN);
  auto unowned = start_worker_thread("kesa-other", [&] { ran = true; });
  ASSERT_FALSE(unowned.has_value());
  EXPECT_EQ(unowned.error().name, "kesa-other");
  EXPECT_EQ(unowned.error().system, std::errc::resource_unavailable_try_again);
  EXPECT_EQ(unowned.error().message(), "Resource temporarily unavailable");
  EXPECT_FALSE(ran);
}

// The spool reads the pipe on a worker owned by `owner`. Its read blocks while the pipe is empty,
// and a cancel cannot interrupt it.
TEST(WorkerOwnerTest, ASpoolBlockedOnAStalledPipeEndsAtItsNextRead) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd write_end(fds[1]);
  WorkerOwner owner;
  auto spool = SpoolSource::start(std::make_unique<FdStream>(UniqueFd(fds[0])), "<stdin>", owner);
  ASSERT_TRUE(spool.has_value());
  ASSERT_EQ(::write(write_end.get(), "a\n", 2), 2);
  ASSERT_TRUE(eventually([&] { return (*spool)->len() == 2; }));

  // The read in progress cannot be interrupted, so the bound passes.
  EXPECT_FALSE(owner.stop(50ms));
  // These bytes end the blocked read. The spool then sees the cancel, completes with a cancel
  // error and spools nothing more.
  ASSERT_EQ(::write(write_end.get(), "b\n", 2), 2);
  EXPECT_TRUE(owner.wait_quiet(5s));
  EXPECT_TRUE((*spool)->is_complete());
  EXPECT_EQ((*spool)->error(), "input read error: Operation canceled");
  EXPECT_EQ((*spool)->len(), 2u);  // what came after the cancel is not spooled
}

}  // namespace
}  // namespace kesa
