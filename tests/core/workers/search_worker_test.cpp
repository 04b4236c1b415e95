/*
 * Drives a scan worker through its handle: each request goes in with `send`, and replies come back
 * in batches from `take_replies`, tagged with the request's id. Only the last reply of a request
 * has `done` set, and that reply also says whether the scan reached the end of the source. The
 * source and view a worker reads are built by small helpers over a fixed six-line log. The tests
 * cover scans in both directions and hit limits, cancellation both before a request is taken and
 * in the middle of a scan, and a source that grows between requests. They also check when the
 * thread ends and what a handle whose thread never started answers.
 */
#include "core/workers/search_worker.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "core/platform/worker_thread.hpp"
#include "core/worker_test_source.hpp"

namespace kesa {
namespace {

using test::eventually;
using test::GrowingSource;
using test::indexed;
using test::RepeatSource;

// Line starts: 0, 17, 34, 51, 68, 85 (each line is 16 bytes and LF).
const std::string kLog =
    "{\"level\":\"warn\"}\n"   // 0   WARN, hit
    "{\"level\":\"info\"}\n"   // 17
    "{\"level\":\"warn\"}\n"   // 34  WARN, hit
    "{\"level\":\"fine\"}\n"   // 51
    "{\"level\":\"warn\"}\n"   // 68  WARN, hit
    "{\"level\":\"info\"}\n";  // 85

// Compiles `spec` with the "level" field as the only key in the second role slot. A failed compile
// is only reported here, because an ASSERT would need a void function.
std::shared_ptr<const CompiledView> view_of(ViewSpec spec) {
  const ViewRoleKeys keys{{}, {FieldPath{"level"}}, {}};
  auto view = compile_view_with(spec, keys);
  EXPECT_TRUE(view.has_value());
  return std::make_shared<const CompiledView>(*view);
}

// Lines at warn or above; in kLog those start at 0, 34 and 68.
std::shared_ptr<const CompiledView> warn_view() {
  return view_of({LevelFilter{Level::kWarn, LevelMode::kAtLeast}, {}, {}, false});
}

// Every reply of request `id` up to and including its final one (or what came within 5 s).
std::vector<ScanReply> replies_of(ScanHandle& handle, std::uint64_t id) {
  // Replies of any other id taken while waiting are dropped, so a test must not have two requests
  // in flight with this helper.
  std::vector<ScanReply> got;
  eventually([&] {
    for (auto& r : handle.take_replies()) {
      if (r.id == id) got.push_back(std::move(r));
    }
    // An empty batch or a reply that is not done keeps the poll going.
    return !got.empty() && got.back().done;
  });
  return got;
}

// Hits in reply order, which for a backward scan is descending offset.
std::vector<std::uint64_t> all_hits(const std::vector<ScanReply>& replies) {
  std::vector<std::uint64_t> hits;
  for (const auto& r : replies) hits.insert(hits.end(), r.hits.begin(), r.hits.end());
  return hits;
}

ScanRequest request(ScanStart start, std::shared_ptr<const CompiledView> view, std::uint64_t id,
                    std::uint64_t wanted, bool hits_only, bool backward) {
  // Fields go in declaration order; the last one is left null for every request here.
  return ScanRequest{start, std::move(view), id, wanted, hits_only, backward, nullptr};
}

// Finished, so a scan that runs past offset 85 reports reached_end.
std::shared_ptr<GrowingSource> complete_log() {
  auto source = std::make_shared<GrowingSource>();
  source->append(kLog);
  source->finish();
  return source;
}

// Traced on kLog: request 1 stops after its 2 wanted hits, so it is not at the end. Request 2
// starts after 0 and finds only 34 and 68 before the end. Request 3 runs backward from kLog.size()
// (102). Request 7 runs backward from 0 and so meets the start at once.
TEST(SearchWorkerTest, AnswersEachKindOfRequest) {
  auto handle = spawn_scan(indexed(complete_log()));
  struct Case {
    ScanRequest req;
    std::vector<std::uint64_t> hits;
    bool reached_end;
  };
  // Every hit of this raw search is a line with lowercase "warn", so the match ignores case.
  auto search = view_of({{}, {}, SearchSpec{SearchScope::full_raw(), "WARN", false}, false});
  const std::vector<Case> cases = {
      {request(ScanStart::at(0), warn_view(), 1, 2, false, false), {0, 34}, false},
      {request(ScanStart::after(0), warn_view(), 2, 5, false, false), {34, 68}, true},
      {request(ScanStart::at(kLog.size()), warn_view(), 3, 2, false, true), {68, 34}, false},
      {request(ScanStart::after(68), search, 4, 1, true, true), {34}, false},  // After = At
      {request(ScanStart::after(34), search, 5, 1, true, false), {68}, false},
      {request(ScanStart::after(85), warn_view(), 6, 1, false, false), {}, true},
      {request(ScanStart::at(0), warn_view(), 7, 1, false, true), {}, true},
      {request(ScanStart::at(0), view_of({}), 8, 100, false, false), {0, 17, 34, 51, 68, 85}, true},
  };
  // Requests are sent one at a time and fully drained, as replies_of requires.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.req.id);
    handle.send(c.req);
    const auto replies = replies_of(handle, c.req.id);
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(all_hits(replies), c.hits);
    const ScanReply& last = replies.back();
    EXPECT_TRUE(last.done);
    EXPECT_EQ(last.reached_end, c.reached_end);
    EXPECT_EQ(last.hits_only, c.req.hits_only);
    EXPECT_EQ(last.backward, c.req.backward);
    EXPECT_FALSE(last.error.has_value());
    // Any replies before the last one are progress replies that carry no `done`.
    for (std::size_t i = 0; i + 1 < replies.size(); ++i) EXPECT_FALSE(replies[i].done);
  }
}

TEST(SearchWorkerTest, ARequestCancelledBeforeItIsTakenGetsNoReply) {
  auto handle = spawn_scan(indexed(complete_log()));
  // The flag is set before the request is sent, so the worker sees it as cancelled the moment it
  // takes it.
  handle.cancel->store(true);
  handle.send(request(ScanStart::at(0), warn_view(), 1, 1, false, false));
  handle.cancel_all();  // a fresh flag for what follows
  handle.send(request(ScanStart::at(0), warn_view(), 2, 1, false, false));
  // Every reply is kept: one for request 1 would arrive before request 2's.
  std::vector<ScanReply> replies;
  ASSERT_TRUE(eventually([&] {
    for (auto& r : handle.take_replies()) replies.push_back(std::move(r));
    return !replies.empty() && replies.back().done;
  }));
  // Request 1 ran under the old flag, so every reply collected must come from request 2.
  for (const auto& r : replies) EXPECT_EQ(r.id, 2u);
}

TEST(SearchWorkerTest, CancelMidScanEndsWithinASlice) {
  // 400 MB of lines without a hit, read slowly: a match search runs slice after slice.
  auto source = std::make_shared<RepeatSource>("{\"level\":\"info\",\"msg\":\"nothing here\"}\n",
                                               10'000'000, std::chrono::microseconds(2000));
  // Each line is about 40 bytes, so 10'000'000 of them make 400 MB.
  auto handle = spawn_scan(indexed(source));
  auto search = view_of({{}, {}, SearchSpec{SearchScope::full_raw(), "needle", false}, false});
  handle.send(request(ScanStart::at(0), search, 9, 1, true, false));

  std::vector<ScanReply> seen;
  ASSERT_TRUE(eventually([&] {
    for (auto& r : handle.take_replies()) seen.push_back(std::move(r));
    // Two replies show that at least one slice ended without finishing the scan.
    return seen.size() >= 2;
  }));
  EXPECT_FALSE(seen[0].done);
  EXPECT_GT(seen[1].bytes_scanned, seen[0].bytes_scanned);  // progress grows slice by slice
  EXPECT_TRUE(seen[1].hits.empty());

  const auto cancelled_at = std::chrono::steady_clock::now();
  handle.cancel_all();
  ASSERT_TRUE(eventually([&] {
    for (auto& r : handle.take_replies()) seen.push_back(std::move(r));
    return seen.back().done;
  }));
  // Cancel must be seen at the next slice boundary, not only when the 400 MB have been read.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, std::chrono::seconds(2));
  // The final reply still carries request 9's id even though the scan was cut short.
  EXPECT_FALSE(seen.back().reached_end);
  EXPECT_EQ(seen.back().id, 9u);
}

TEST(SearchWorkerTest, FollowsAGrowingSource) {
  auto source = std::make_shared<GrowingSource>();
  source->append("{\"level\":\"warn\"}\n{\"level\":\"info\"}\n");
  auto handle = spawn_scan(indexed(source));
  handle.send(request(ScanStart::at(0), warn_view(), 1, 5, false, false));
  auto replies = replies_of(handle, 1);
  EXPECT_EQ(all_hits(replies), std::vector<std::uint64_t>({0}));
  // The end here is the current end of an unfinished source, not its finish.
  EXPECT_TRUE(replies.back().reached_end);

  source->append("{\"level\":\"error\"}\n{\"level\":\"warn\"");  // second line not complete yet
  // The half line at 52 is not yet a line, so only the error line at 34 counts (error is above
  // warn).
  handle.send(request(ScanStart::after(17), warn_view(), 2, 5, false, false));
  replies = replies_of(handle, 2);
  EXPECT_EQ(all_hits(replies), std::vector<std::uint64_t>({34}));

  source->append("}\n");
  source->finish();
  handle.send(request(ScanStart::after(34), warn_view(), 3, 5, false, false));
  replies = replies_of(handle, 3);
  // Once completed by "}\n", the line at 52 becomes a hit, and the finished source gives
  // reached_end.
  EXPECT_EQ(all_hits(replies), std::vector<std::uint64_t>({52}));
  EXPECT_TRUE(replies.back().reached_end);
}

TEST(SearchWorkerTest, ReleasingTheHandleEndsTheThread) {
  auto source = indexed(complete_log());
  {
    auto handle = spawn_scan(source);
    handle.send(request(ScanStart::at(0), warn_view(), 1, 1, false, false));
    ASSERT_FALSE(replies_of(handle, 1).empty());
  }
  // A use count back to 1 means the thread let go of its reference, which it does only when it
  // ends.
  EXPECT_TRUE(eventually([&] { return source.use_count() == 1; }));
}

TEST(SearchWorkerTest, ItsOwnerEndsItMidScanAndJoinsIt) {
  auto source = std::make_shared<RepeatSource>("{\"level\":\"info\"}\n", 10'000'000,
                                               std::chrono::microseconds(2000));
  auto shared = indexed(source);
  WorkerOwner owner;
  // Here the thread is registered with `owner`, which can stop and join it apart from the handle.
  auto handle = spawn_scan(shared, owner);
  auto search = view_of({{}, {}, SearchSpec{SearchScope::full_raw(), "needle", false}, false});
  handle.send(request(ScanStart::at(0), search, 1, 1, true, false));
  // The first reply proves the scan is running before the stop.
  ASSERT_TRUE(eventually([&] { return !handle.take_replies().empty(); }));
  EXPECT_EQ(owner.running(), 1u);

  // The handle is still held: only the owner's cancel can end the thread.
  EXPECT_TRUE(owner.stop(std::chrono::milliseconds(1000)));
  EXPECT_EQ(owner.running(), 0u);
  // The joined thread has released the source.
  EXPECT_EQ(shared.use_count(), 1);
  handle.send(request(ScanStart::at(0), warn_view(), 2, 1, false, false));  // lost silently
}

TEST(SearchWorkerTest, ThreadThatCannotStartAnswersWithTheError) {
  // Makes the next thread start fail with EAGAIN.
  testing::fail_thread_starts(1, EAGAIN);
  auto handle = spawn_scan(indexed(complete_log()));
  // The message is the fixed prefix followed by the system's text for EAGAIN.
  EXPECT_EQ(handle.start_error(), "cannot start scan thread: Resource temporarily unavailable");
  handle.send(request(ScanStart::at(0), warn_view(), 4, 1, false, false));
  // No eventually: with no thread, send answers at once with a single reply that is done, carries
  // the start error and the request id.
  const auto replies = handle.take_replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].error, handle.start_error());
  EXPECT_TRUE(replies[0].done);
  EXPECT_EQ(replies[0].id, 4u);
}

}  // namespace
}  // namespace kesa
