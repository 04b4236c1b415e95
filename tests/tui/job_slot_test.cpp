// The job slot on its own: a job stays in it until `finish` hands its report over, an export's
// counters and Esc's cancel reach the job, and the export held for the overwrite question is
// handed over once.
#include "tui/job_slot.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/export_fixture.hpp"

namespace kesa::tui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kLog = "{\"a\":1}\n{\"a\":2}\n";

JobRequest whole_log(const test::LogFixture& log) {
  return test::test_request(JobScope::of_view(test::test_view(), log.len()), ExportFormat::kJsonl);
}

// Waits (at most 10 s) until the slot's job has ended.
bool wait_finished(const JobSlot& slot) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!slot.finished() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  return slot.finished();
}

TEST(JobSlot, AJobStaysUntilFinishHandsItsReportOver) {
  JobSlot slot;
  ClipboardEnv remote;
  remote.remote_shell = true;
  test::StringWriter terminal;
  EXPECT_FALSE(slot.busy());
  EXPECT_FALSE(slot.finished());
  EXPECT_FALSE(slot.cancel()) << "no job to cancel";
  EXPECT_EQ(slot.finish(&terminal, remote), std::nullopt);

  test::LogFixture log(kLog);
  auto started = RunningJob::start_copy(
      {log.indexed, whole_log(log), std::make_shared<std::atomic<bool>>(false)});
  ASSERT_TRUE(started) << started.error().message();
  slot.hold(std::move(*started));
  EXPECT_TRUE(slot.busy());
  EXPECT_EQ(slot.export_progress(), nullptr) << "a copy has no counters";
  ASSERT_TRUE(wait_finished(slot));
  EXPECT_TRUE(slot.busy()) << "an ended job is still the slot's until it is finished";
  EXPECT_TRUE(terminal.data.empty());

  EXPECT_EQ(slot.finish(&terminal, remote),
            (JobReport{"sent 2 lines to the terminal clipboard (OSC 52; delivery not confirmed)",
                       false}));
  EXPECT_FALSE(slot.busy());
  EXPECT_FALSE(terminal.data.empty()) << "the copy's text went to the terminal";
  EXPECT_EQ(slot.finish(&terminal, remote), std::nullopt) << "reported once";
}

TEST(JobSlot, AnExportShowsItsCountersAndCancelReachesItsThread) {
  test::LogFixture log(kLog);
  auto progress = std::make_shared<ExportProgress>();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto started =
      RunningJob::start_export({fs::path(log.dir.path()) / "out.jsonl", fs::path(log.path), false,
                                log.indexed, whole_log(log), progress, cancel});
  ASSERT_TRUE(started) << started.error().message();
  JobSlot slot;
  slot.hold(std::move(*started));
  EXPECT_EQ(slot.export_progress(), progress.get());
  EXPECT_TRUE(slot.cancel());
  EXPECT_TRUE(cancel->load());
  ASSERT_TRUE(wait_finished(slot));
  // However far the small export got before the flag was seen, it ends with a report.
  EXPECT_TRUE(slot.finish(nullptr, ClipboardEnv{}));
  EXPECT_FALSE(slot.busy());
  EXPECT_EQ(slot.export_progress(), nullptr);
}

TEST(JobSlot, TheExportWaitingForTheOverwriteAnswerIsHandedOverOnce) {
  test::LogFixture log(kLog);
  JobSlot slot;
  EXPECT_FALSE(slot.take_pending());
  slot.wait_for_overwrite(whole_log(log), "first.jsonl");
  slot.wait_for_overwrite(whole_log(log), "second.jsonl");
  EXPECT_TRUE(slot.awaiting_overwrite());
  EXPECT_FALSE(slot.busy()) << "a held export is not a running job";
  const std::optional<PendingExport> pending = slot.take_pending();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->target, fs::path("second.jsonl")) << "the newest question wins";
  EXPECT_FALSE(slot.awaiting_overwrite());
  EXPECT_FALSE(slot.take_pending());
}

}  // namespace
}  // namespace kesa::tui
