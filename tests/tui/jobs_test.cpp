/*
 * Tests running copy and export jobs and the helpers that turn their outcomes into reports. A job
 * is started with RunningJob::start_copy or start_export, runs on its own thread, and is polled
 * with finished() until the test takes its outcome; copy_failure_report, copy_delivery_report,
 * export_report and finish_job then turn that outcome into the user-facing JobReport text. The
 * cancel flag is shared between the test and the job, and StalledSource holds an export's reads
 * until that flag is set, so cancelling and dropping can be tested while the job is certain to be
 * still running.
 */
#include "tui/jobs.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/export/selection.hpp"
#include "core/export_fixture.hpp"
#include "core/platform/worker_thread.hpp"

namespace kesa::tui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A source whose reads wait until the job's cancel flag is set (at most 5 s): an export that
// is still running whenever the test looks.
class StalledSource final : public Source {
 public:
  // release is the job's own cancel flag in StalledExport, so cancelling the job is what lets
  // pending reads go on.
  StalledSource(std::string data, std::shared_ptr<std::atomic<bool>> release)
      : data_(std::move(data)), release_(std::move(release)) {}
  // Presents a fixed, complete source: one generation, all bytes present, no changes and no
  // waiting for growth.
  std::uint64_t generation() const override { return 1; }
  std::uint64_t len() const override { return data_.size(); }
  bool is_complete() const override { return true; }
  // Every read first waits for the flag (or 5 s), then copies what is left; for 60000 bytes, a
  // 4096-byte read at offset 59000 copies min(4096, 1000) = 1000 bytes, and a read at or past the
  // end returns 0.
  std::expected<std::size_t, SourceError> read_at(std::uint64_t offset,
                                                  std::span<char> buffer) const override {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!release_->load() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1ms);
    }
    if (offset >= data_.size()) return 0;
    const std::size_t n = std::min<std::size_t>(buffer.size(), data_.size() - offset);
    std::memcpy(buffer.data(), data_.data() + offset, n);
    return n;
  }
  const std::string& display_name() const override { return name_; }
  std::optional<fs::path> path() const override { return std::nullopt; }
  SourceChange check_change() const override { return {}; }
  void wait_for_growth(std::uint64_t, std::chrono::nanoseconds) const override {}
  std::optional<std::string> error() const override { return std::nullopt; }

 private:
  std::string data_;
  std::shared_ptr<std::atomic<bool>> release_;
  std::string name_ = "stalled";
};

// Polls every millisecond for up to 10 s; the EXPECT turns a job that never ends into a failed
// test.
JobOutcome wait_for(RunningJob job) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!job.finished() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(job.finished());
  return std::move(job).take_outcome();
}

// An export writes a temporary file ending in ".part" while it runs, so finding one shows that the
// job has started writing.
bool has_part_file(const fs::path& dir) {
  for (const auto& name : test::entry_names(dir)) {
    if (name.ends_with(".part")) return true;
  }
  return false;
}

// Three lines: valid JSON, text that is not JSON, and JSON holding an invalid UTF-8 byte.
const std::string kLog =
    "{\"level\":\"info\",\"msg\":\"a\"}\nnot json\n{\"level\":\"warn\",\"msg\":\"\xff\"}\n";

TEST(CopyJob, CopiesTheRequestedLinesOnItsThread) {
  test::LogFixture log(kLog);
  auto job = RunningJob::start_copy(
      {log.indexed,
       test::test_request(JobScope::of_view(test::test_view(), log.len()), ExportFormat::kJsonl),
       std::make_shared<std::atomic<bool>>(false)});
  ASSERT_TRUE(job) << job.error().message();
  EXPECT_EQ(job->kind(), RunningJob::Kind::kCopy);
  EXPECT_EQ(job->progress(), nullptr);
  const auto outcome = wait_for(std::move(*job));
  EXPECT_EQ(copy_failure_report(outcome), std::nullopt);
  const auto& output = *std::get<CopyResult>(outcome.result);
  // Every line counts as a record, the non-JSON one included, and the byte 0xff makes the copy
  // lossy.
  EXPECT_EQ(output.records, 3u);
  EXPECT_TRUE(output.lossy);
  EXPECT_EQ(copy_delivery_report(output, {ClipboardAnswer::Kind::kDelivered, ""}),
            (JobReport{"copied 3 lines (invalid UTF-8 replaced)", false}));
}

TEST(CopyJob, Reports) {
  CopyOutput one{"x\n", 1, false};
  struct Case {
    ClipboardAnswer answer;
    JobReport want;
  } cases[] = {
      {{ClipboardAnswer::Kind::kDelivered, ""}, {"copied 1 line", false}},
      {{ClipboardAnswer::Kind::kSent, ""},
       {"sent 1 line to the terminal clipboard (OSC 52; delivery not confirmed)", false}},
      {{ClipboardAnswer::Kind::kNotDelivered, "why"}, {"not copied: why; use e to export", true}},
  };
  // The clipboard's answer chooses the wording; only a copy that was not delivered is flagged as
  // an error.
  for (const auto& c : cases) EXPECT_EQ(copy_delivery_report(one, c.answer), c.want);

  // With the second field true and no result, the report reads as an unexpected failure, whatever
  // the result holds.
  JobOutcome failed{JobOutcome::Kind::kCopy, true, {}, {}};
  EXPECT_EQ(copy_failure_report(failed), (JobReport{"copy failed unexpectedly", true}));
  JobOutcome large{
      JobOutcome::Kind::kCopy, false, CopyResult(std::unexpected(ExportError::too_large())), {}};
  EXPECT_EQ(copy_failure_report(large),
            (JobReport{"not copied: more than 10 MiB; use e to export to a file", true}));
  JobOutcome cancelled{
      JobOutcome::Kind::kCopy, false, CopyResult(std::unexpected(ExportError::cancelled())), {}};
  EXPECT_EQ(copy_failure_report(cancelled), (JobReport{"not copied: export cancelled", true}));
}

TEST(JobError, ThreadStartNamesTheJobAndTheSystemText) {
  const auto refused = std::make_error_code(std::errc::resource_unavailable_try_again);
  // The message joins the job's name with the system text for the error code.
  EXPECT_EQ(JobError::thread_start("export", refused),
            (JobError{"cannot start export thread: Resource temporarily unavailable"}));

  test::LogFixture log(kLog);
  // The next thread start fails with EAGAIN, so start_copy itself returns the error instead of a
  // job.
  testing::fail_thread_starts(1, EAGAIN);
  auto job = RunningJob::start_copy(
      {log.indexed,
       test::test_request(JobScope::of_view(test::test_view(), log.len()), ExportFormat::kJsonl),
       std::make_shared<std::atomic<bool>>(false)});
  ASSERT_FALSE(job);
  EXPECT_EQ(job.error().message(), "cannot start copy thread: Resource temporarily unavailable");
}

TEST(ExportJob, WritesTheTargetAndReportsCounts) {
  test::LogFixture log(kLog);
  const fs::path target = fs::path(log.dir.path()) / "out.jsonl";
  auto progress = std::make_shared<ExportProgress>();
  auto job = RunningJob::start_export(
      {target, fs::path(log.path), false, log.indexed,
       test::test_request(JobScope::of_view(test::test_view(), log.len()), ExportFormat::kJsonl),
       progress, std::make_shared<std::atomic<bool>>(false)});
  ASSERT_TRUE(job) << job.error().message();
  EXPECT_EQ(job->progress(), progress.get());
  EXPECT_EQ(job->target(), target);
  const auto outcome = wait_for(std::move(*job));
  EXPECT_EQ(export_report(outcome), (JobReport{"exported 3 events to " + target.string(), false}));
  // A JSONL export of the whole view reproduces the source bytes exactly, the non-JSON line
  // included.
  EXPECT_EQ(test::read_file(target.string()), kLog);

  // The source itself is refused, even with overwrite permission.
  auto self = RunningJob::start_export(
      {fs::path(log.path), fs::path(log.path), true, log.indexed,
       test::test_request(JobScope::of_view(test::test_view(), log.len()), ExportFormat::kJsonl),
       std::make_shared<ExportProgress>(), std::make_shared<std::atomic<bool>>(false)});
  // Starting still succeeds; the refusal arrives as the job's failed outcome.
  ASSERT_TRUE(self);
  EXPECT_EQ(export_report(wait_for(std::move(*self))),
            (JobReport{"export failed: refusing to overwrite the source file", true}));

  ExportSummary summary;
  summary.records_written = 12000;
  summary.malformed = 2;
  JobOutcome counted{JobOutcome::Kind::kExport, false, ExportResult(summary), target};
  // Counts are grouped by thousands (12000 becomes "12,000"), and a nonzero malformed count is
  // added in parentheses.
  EXPECT_EQ(export_report(counted),
            (JobReport{"exported 12,000 events (2 malformed) to " + target.string(), false}));
  JobOutcome failed{JobOutcome::Kind::kExport, true, {}, target};
  EXPECT_EQ(export_report(failed), (JobReport{"export failed unexpectedly", true}));
}

TEST(CopyJob, FinishJobDeliversTheTextOnceTheThreadHasEnded) {
  test::LogFixture log("{\"a\":1}\n{\"a\":2}\n");
  ClipboardEnv remote;
  remote.remote_shell = true;
  // Starts a copy of the two lines and waits for its thread to end, so finish_job is always given
  // a job that has ended.
  auto start = [&] {
    auto job = RunningJob::start_copy(
        {log.indexed,
         test::test_request(JobScope::of_view(test::test_view(), log.len()), ExportFormat::kJsonl),
         std::make_shared<std::atomic<bool>>(false)});
    EXPECT_TRUE(job);
    std::optional<RunningJob> slot;
    slot.emplace(std::move(*job));
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!slot->finished() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1ms);
    }
    return slot;
  };
  std::unique_ptr<Clipboard> clipboard;
  std::optional<RunningJob> none;
  // With no job, there is nothing to report.
  EXPECT_EQ(finish_job(none, clipboard, nullptr, remote), std::nullopt);

  auto job = start();
  test::StringWriter terminal;
  EXPECT_EQ(finish_job(job, clipboard, &terminal, remote),
            (JobReport{"sent 2 lines to the terminal clipboard (OSC 52; delivery not confirmed)",
                       false}));
  // finish_job empties the optional it was given, so the same job cannot be reported twice.
  EXPECT_FALSE(job);
  // With remote_shell set, the text is sent as an OSC 52 sequence: ESC, "]52;c;", the base64
  // payload and BEL.
  EXPECT_EQ(terminal.data, "\x1b]52;c;eyJhIjoxfQp7ImEiOjJ9Cg==\x07");

  auto second = start();
  // Without a terminal writer the OSC 52 route fails, and the report points to exporting instead.
  EXPECT_EQ(
      finish_job(second, clipboard, nullptr, remote),
      (JobReport{"not copied: cannot write to the terminal: no terminal; use e to export", true}));
}

struct StalledExport {
  test::TempDir dir;
  fs::path target = fs::path(dir.path()) / "big.jsonl";
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  // Declared last so it is destroyed first: the running job is stopped before the temporary
  // directory is removed.
  std::optional<RunningJob> job;

  StalledExport() {
    std::string data;
    // 2000 lines of 30 bytes, 60000 bytes in all.
    for (int i = 0; i < 2000; ++i) data += "{\"level\":\"info\",\"msg\":\"line\"}\n";
    auto source = std::make_shared<StalledSource>(data, cancel);
    auto indexed = IndexedSource::create(source);
    auto started = RunningJob::start_export(
        {target, std::nullopt, false, indexed,
         test::test_request(JobScope::of_view(test::test_view(), data.size()),
                            ExportFormat::kJsonl),
         std::make_shared<ExportProgress>(), cancel});
    EXPECT_TRUE(started);
    job.emplace(std::move(*started));
    const auto until = std::chrono::steady_clock::now() + 5s;
    // Waiting for the ".part" file proves the export has begun and is now blocked in a read.
    while (!has_part_file(dir.path()) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(has_part_file(dir.path()));
    EXPECT_FALSE(job->finished());
  }
};

TEST(ExportJob, CancelEndsWithCancelledAndNoTemporaryFile) {
  StalledExport e;
  e.job->cancel();
  EXPECT_EQ(export_report(wait_for(std::move(*e.job))),
            (JobReport{"export failed: export cancelled", true}));
  // After a cancel neither the ".part" file nor the target is left behind.
  EXPECT_TRUE(test::entry_names(e.dir.path()).empty());
}

TEST(ExportJob, DroppingARunningJobCancelsItAndWaits) {
  StalledExport e;
  const auto before = std::chrono::steady_clock::now();
  e.job.reset();
  // The 2 s bound is under StalledSource's 5 s wait, so the job ended because dropping it set the
  // flag, not because the read timed out.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  EXPECT_TRUE(e.cancel->load());
  EXPECT_TRUE(test::entry_names(e.dir.path()).empty());
}

}  // namespace
}  // namespace kesa::tui
