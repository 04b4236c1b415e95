/*
 * Starts copy and export work on worker threads and turns their ends into status reports. Each
 * `RunningJob` shares a `JobShared` block with its thread: `run_job` writes the result, the
 * failure flag and `done` under the mutex and signals `ended`. The interface thread polls
 * `finished`, and `finish_job` takes the outcome once and words it. A job stops through an atomic
 * flag set by `cancel`, by destruction or move-assignment (which then wait up to `kJobQuitWait`),
 * and by the callback given to `process_workers().start`. `App::start_copy` and
 * `App::start_export` build the jobs and hand them to the slot.
 */
#include "tui/jobs.hpp"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "core/platform/worker_thread.hpp"
#include "core/text/display.hpp"
#include "core/text/utf8.hpp"
#include "tui/app.hpp"
#include "tui/table_layout.hpp"

namespace kesa::tui {
namespace {

using Result = std::variant<std::monostate, CopyResult, ExportResult>;

// The thread body: runs `work`, catching everything, then publishes the result and the end.
template <typename Work>
void run_job(const std::shared_ptr<JobShared>& shared, Work& work) noexcept {
  Result result;
  // On an exception `result` stays empty and `failed` is set; the report functions turn either
  // into "failed unexpectedly".
  bool failed = false;
  try {
    result = work();
  } catch (...) {
    failed = true;
  }
  try {
    // `done` is set under the same lock as the result, so a reader that sees it also sees the
    // result.
    std::lock_guard lock(shared->mutex);
    shared->result = std::move(result);
    shared->failed = failed;
    shared->done = true;
  } catch (...) {
    // A mutex that cannot be locked leaves the job running for ever; nothing better is possible.
    return;
  }
  // Notified after the lock is released, so a woken waiter does not block on it.
  shared->ended.notify_all();
}

std::string shown_path(const std::filesystem::path& path) {
  return sanitize_text(lossy_utf8(path.native())).into_string();
}

// Stands in for the terminal when there is none: OSC 52 then fails with this text.
class NoTerminal final : public ByteWriter {
 public:
  std::expected<std::size_t, IoError> write(std::string_view) override {
    return std::unexpected(IoError::other("no terminal"));
  }
  std::expected<void, IoError> flush() override { return {}; }
};

}  // namespace

// For example "cannot start copy thread: " followed by the system's text for `code`.
JobError JobError::thread_start(std::string_view role, const std::error_code& code) {
  return {fmt::format("cannot start {} thread: {}", role, code.message())};
}

std::expected<RunningJob, JobError> RunningJob::start_copy(CopyJob job) {
  RunningJob r;
  r.kind_ = Kind::kCopy;
  r.cancel_ = job.cancel;
  // The guard holds the raw flag pointer; `cancel_` keeps the flag itself alive.
  r.cancel_on_exit_ = lifecycle::CancelOnExit(r.cancel_.get());
  r.shared_ = std::make_shared<JobShared>();
  // Held through a pointer: the worker's body must be copyable.
  auto body = [shared = r.shared_, job = std::make_shared<CopyJob>(std::move(job))] {
    auto work = [&]() -> Result {
      // The copy reads the same flag the `RunningJob` sets, so `cancel` reaches the work.
      return build_copy_text(*job->source, job->request, *job->cancel);
    };
    run_job(shared, work);
  };
  // On failure `start_thread` has already dropped `shared_`, so destroying `r` finds nothing to
  // wait for.
  if (auto started = r.start_thread("kesa-copy", std::move(body)); !started) {
    return std::unexpected(JobError::thread_start("copy", started.error()));
  }
  return r;
}

std::expected<RunningJob, JobError> RunningJob::start_export(ExportJob job) {
  RunningJob r;
  r.kind_ = Kind::kExport;
  // The target is kept for the report, and the progress for `JobSlot::export_progress`.
  r.target_ = job.target;
  r.progress_ = job.progress;
  r.cancel_ = job.cancel;
  r.cancel_on_exit_ = lifecycle::CancelOnExit(r.cancel_.get());
  r.shared_ = std::make_shared<JobShared>();
  auto body = [shared = r.shared_, job = std::make_shared<ExportJob>(std::move(job))] {
    auto work = [&]() -> Result { return export_to_file(*job); };
    run_job(shared, work);
  };
  if (auto started = r.start_thread("kesa-export", std::move(body)); !started) {
    return std::unexpected(JobError::thread_start("export", started.error()));
  }
  return r;
}

std::expected<void, std::error_code> RunningJob::start_thread(const char* name,
                                                              std::function<void()> body) {
  auto started =
      process_workers().start(name, std::move(body), [cancel = cancel_] { cancel->store(true); });
  if (!started) shared_.reset();
  return started;
}

RunningJob& RunningJob::operator=(RunningJob&& other) noexcept {
  if (this != &other) {
    // Any job held before is cancelled and waited for, within `kJobQuitWait`, before this object
    // takes over another.
    stop_and_wait(kJobQuitWait);
    kind_ = other.kind_;
    target_ = std::move(other.target_);
    progress_ = std::move(other.progress_);
    cancel_on_exit_ = std::move(other.cancel_on_exit_);  // before the flag it points at goes
    cancel_ = std::move(other.cancel_);
    shared_ = std::move(other.shared_);
  }
  return *this;
}

RunningJob::~RunningJob() { stop_and_wait(kJobQuitWait); }

// The wait is bounded: after `wait` the job may still be running. Exceptions are swallowed because
// this runs in the destructor.
void RunningJob::stop_and_wait(std::chrono::milliseconds wait) noexcept {
  if (!shared_) return;
  cancel();
  try {
    std::unique_lock lock(shared_->mutex);
    (void)shared_->ended.wait_for(lock, wait, [&] { return shared_->done; });
  } catch (...) {
  }
}

void RunningJob::cancel() const {
  // Relaxed order is enough since only the flag is signalled; the result travels under the mutex.
  if (cancel_) cancel_->store(true, std::memory_order_relaxed);
}

bool RunningJob::cancelled() const { return cancel_ && cancel_->load(std::memory_order_relaxed); }

bool RunningJob::finished() const {
  // With no shared block, as after a move, there is nothing to wait for.
  if (!shared_) return true;
  std::lock_guard lock(shared_->mutex);
  return shared_->done;
}

// Callable only on an rvalue since it moves the result out; a second call would find it emptied.
JobOutcome RunningJob::take_outcome() && {
  JobOutcome outcome;
  outcome.kind = kind_;
  outcome.target = target_;
  if (shared_) {
    std::lock_guard lock(shared_->mutex);
    outcome.failed = shared_->failed;
    outcome.result = std::move(shared_->result);
  }
  return outcome;
}

JobReport export_report(const JobOutcome& outcome) {
  const auto* result = std::get_if<ExportResult>(&outcome.result);
  // A thrown exception and a missing result both read "failed unexpectedly"; a result with an
  // error quotes its message.
  if (outcome.failed || result == nullptr) return {"export failed unexpectedly", true};
  if (!*result) return {"export failed: " + result->error().message(), true};
  const ExportSummary& s = **result;
  // The malformed count appears only when non-zero: 3 adds " (3 malformed)".
  const std::string malformed = s.malformed ? fmt::format(" ({} malformed)", s.malformed) : "";
  return {fmt::format("exported {}{} to {}", count_text(s.records_written, "event"), malformed,
                      shown_path(outcome.target)),
          false};
}

std::optional<JobReport> copy_failure_report(const JobOutcome& outcome) {
  const auto* result = std::get_if<CopyResult>(&outcome.result);
  if (outcome.failed || result == nullptr) return JobReport{"copy failed unexpectedly", true};
  // No report means the copy succeeded and its text still has to be delivered.
  if (*result) return std::nullopt;
  if (result->error().kind == ExportError::Kind::kTooLarge) {
    return JobReport{"not copied: more than 10 MiB; use e to export to a file", true};
  }
  return JobReport{"not copied: " + result->error().message(), true};
}

JobReport copy_delivery_report(const CopyOutput& output, const ClipboardAnswer& answer) {
  const std::string lines = count_text(output.records, "line");
  const std::string lossy = output.lossy ? " (invalid UTF-8 replaced)" : "";
  switch (answer.kind) {
    case ClipboardAnswer::Kind::kDelivered:
      return {fmt::format("copied {}{}", lines, lossy), false};
    case ClipboardAnswer::Kind::kSent:
      // OSC 52 gives no answer back, so the text says delivery is not confirmed.
      return {fmt::format("sent {} to the terminal clipboard (OSC 52; delivery not confirmed){}",
                          lines, lossy),
              false};
    case ClipboardAnswer::Kind::kNotDelivered:
      break;
  }
  return {fmt::format("not copied: {}; use e to export", answer.reason), true};
}

std::optional<JobReport> finish_job(std::optional<RunningJob>& job,
                                    std::unique_ptr<Clipboard>& clipboard, ByteWriter* terminal,
                                    const ClipboardEnv& env) {
  if (!job || !job->finished()) return std::nullopt;
  // The slot is emptied before wording, so a new job can start at once; `done`'s destructor finds
  // `done` set and returns without waiting.
  RunningJob done = std::move(*job);
  job.reset();
  const JobOutcome outcome = std::move(done).take_outcome();
  if (outcome.kind == JobOutcome::Kind::kExport) return export_report(outcome);
  if (auto failure = copy_failure_report(outcome)) return failure;
  // Reached only for a successful copy, since `copy_failure_report` answers every other case.
  const CopyOutput& output = *std::get<CopyResult>(outcome.result);
  NoTerminal none;
  const ClipboardAnswer answer =
      deliver_clipboard_text(clipboard, output.text, terminal ? *terminal : none, env);
  return copy_delivery_report(output, answer);
}

void App::start_copy() {
  if (!viewer_) return;
  if (jobs_.busy()) {
    viewer_->set_status(kBusyText);
    return;
  }
  std::optional<JobRequest> request = viewer_->copy_request();
  // No request from the viewer means there is nothing to copy, and nothing is shown.
  if (!request) return;
  auto started = RunningJob::start_copy(
      {viewer_->source(), std::move(*request), std::make_shared<std::atomic<bool>>(false)});
  if (!started) {
    viewer_->set_error_owned(started.error().message());
    return;
  }
  viewer_->set_status("collecting lines to copy\u2026");
  jobs_.hold(std::move(*started));
}

void App::start_export(JobRequest request, std::filesystem::path target, bool overwrite) {
  if (!viewer_) return;
  if (jobs_.busy()) {
    viewer_->set_status(kBusyText);
    return;
  }
  // Worded before `target` is moved into the job.
  const std::string shown = shown_path(target);
  auto started = RunningJob::start_export({std::move(target), viewer_->source()->source->path(),
                                           overwrite, viewer_->source(), std::move(request),
                                           std::make_shared<ExportProgress>(),
                                           std::make_shared<std::atomic<bool>>(false)});
  if (!started) {
    viewer_->set_error_owned(started.error().message());
    return;
  }
  viewer_->set_status_owned(fmt::format("exporting to {}\u2026", shown));
  jobs_.hold(std::move(*started));
}

}  // namespace kesa::tui
