// Unit: scan_permit (`run_scan`).
#include "web/session/scan_permit.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "web/session/state.hpp"
#include "web/state_fixture.hpp"

namespace kesa::web {
namespace {

// Keeps the posted jobs until the test runs or drops them.
class HeldPool final : public BlockingPool {
 public:
  void post(std::function<void()> job) override { jobs.push_back(std::move(job)); }
  std::vector<std::function<void()>> jobs;
};

struct Fixture {
  Fixture() {
    test::StateOptions options;
    options.pool = pool;
    state = test::make_state("{\"msg\":\"a\"}\n", std::move(options));
  }

  // How many permits a request would find free now.
  int free_permits() const { return static_cast<int>(kScanPermits - state->scans().taken()); }

  std::shared_ptr<HeldPool> pool = std::make_shared<HeldPool>();
  StateHandle state;
};

// The permit belongs to the job, not to the request: held while the job waits and runs, given
// back once it has ended (before its answer goes out) or once the pool drops it unrun.
TEST(RunScan, HoldsThePermitForTheJobsWholeLife) {
  Fixture f;
  std::optional<HttpResponse> answer;
  int free_when_answered = -1;
  int free_while_running = -1;
  run_scan(
      f.state, nullptr,
      [&](HttpResponse r) {
        free_when_answered = f.free_permits();
        answer = std::move(r);
      },
      [&] {
        free_while_running = f.free_permits();
        return json_response("{}");
      });
  ASSERT_EQ(f.pool->jobs.size(), 1u);
  EXPECT_EQ(f.free_permits(), 3);  // queued: the handler has returned, the permit stays taken
  f.pool->jobs.front()();
  EXPECT_EQ(free_while_running, 3);
  EXPECT_EQ(free_when_answered, 4);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->body, "{}");
  f.pool->jobs.clear();
  EXPECT_EQ(f.free_permits(), 4);

  bool ran = false;
  answer.reset();
  run_scan(
      f.state, nullptr, [&](HttpResponse r) { answer = std::move(r); },
      [&] {
        ran = true;
        return json_response("{}");
      });
  EXPECT_EQ(f.free_permits(), 3);
  f.pool->jobs.clear();  // the pool goes away with the job unrun
  EXPECT_FALSE(ran);
  EXPECT_EQ(f.free_permits(), 4);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 500u);
}

// With every permit taken the answer is BUSY at once and nothing reaches the pool.
TEST(RunScan, AnswersBusyWithoutPostingWhenNoPermitIsFree) {
  Fixture f;
  std::vector<ScanPermit> held;
  for (int i = 0; i < 4; ++i) held.push_back(acquire_scan_permit(f.state).value());
  std::vector<HttpResponse> answers;
  bool ran = false;
  run_scan(
      f.state, nullptr, [&](HttpResponse r) { answers.push_back(std::move(r)); },
      [&] {
        ran = true;
        return json_response("{}");
      });
  EXPECT_TRUE(f.pool->jobs.empty());
  EXPECT_FALSE(ran);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 429u);
  EXPECT_EQ(answers[0].body,
            R"({"error":{"code":"BUSY","message":"too many concurrent scans; retry"}})");
  held.clear();
  EXPECT_EQ(f.free_permits(), 4);
}

// A job whose client has gone by the time a pool thread takes it is never run, scan or not,
// and a scan's permit goes back with it; a job whose client is still there runs.
TEST(RunScan, AJobWhoseClientHasGoneIsDroppedUnrun) {
  Fixture f;
  for (const bool scan : {true, false}) {
    for (const bool leaves : {true, false}) {
      SCOPED_TRACE(std::string(scan ? "run_scan" : "run_blocking") + (leaves ? ", gone" : ""));
      ClientGone gone = std::make_shared<std::atomic<bool>>(false);
      bool ran = false;
      std::optional<HttpResponse> answer;
      auto respond = [&](HttpResponse r) { answer = std::move(r); };
      auto job = [&] {
        ran = true;
        return json_response("{}");
      };
      if (scan) {
        run_scan(f.state, gone, respond, job);
      } else {
        run_blocking(*f.state, gone, respond, job);
      }
      ASSERT_EQ(f.pool->jobs.size(), 1u);
      if (leaves) gone->store(true);
      f.pool->jobs.front()();
      f.pool->jobs.clear();
      EXPECT_EQ(ran, !leaves);
      EXPECT_TRUE(answer.has_value());
      EXPECT_EQ(f.free_permits(), 4);
    }
  }
}

}  // namespace
}  // namespace kesa::web
