// Copy and export jobs of the terminal viewer: each runs on a thread of its own so the table
// stays responsive, at most one at a time (the App's `JobSlot`, job_slot.hpp).
//
// A `RunningJob` runs its body on a thread of `process_workers()` (worker_thread.hpp). The
// interface thread shares with it only the cancel flag and, for an export, the `ExportProgress`
// counters (atomics), and learns of its end by testing a done flag, never by waiting;
// `take_outcome` then hands back its result. Every thread body catches everything, so a failure
// ends the job with "... failed unexpectedly" rather than ending the process.
//
// Dropping a job that still runs (quitting during an export) sets its cancel flag and waits up
// to two seconds for it to end, so an export removes its temporary file; a thread that still
// has not ended is left to the process's workers, which `main` stops before the process ends
// (it holds its own handles meanwhile). The cancel flag is registered with the process
// lifecycle (lifecycle.hpp), so an ending signal sets it at once, before the quit path reaches
// the job.
//
// `App::start_copy` and `App::start_export` (jobs.cpp) start jobs; `App::tick` hands the job to
// `finish_job` (through `JobSlot::finish`) once per loop pass.
// Interface thread only, apart from what the threads themselves touch.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "core/export/copy_text.hpp"
#include "core/export/export.hpp"
#include "core/export/export_file.hpp"
#include "core/platform/lifecycle.hpp"
#include "core/source/line_index.hpp"
#include "tui/clipboard.hpp"

namespace kesa::tui {

// How long dropping a running job waits for it to notice its cancel flag.
inline constexpr std::chrono::milliseconds kJobQuitWait{2000};

inline constexpr std::string_view kBusyText =
    "busy: wait for the running export or copy (Esc cancels it)";

// What the copy thread receives.
struct CopyJob {
  std::shared_ptr<const IndexedSource> source;
  JobRequest request;
  std::shared_ptr<std::atomic<bool>> cancel;
};

using CopyResult = std::expected<CopyOutput, ExportError>;
using ExportResult = std::expected<ExportSummary, ExportError>;

// A thread's result; `failed` when its body ended by an exception.
struct JobOutcome {
  enum class Kind : std::uint8_t { kCopy, kExport };
  Kind kind = Kind::kCopy;
  bool failed = false;
  std::variant<std::monostate, CopyResult, ExportResult> result;
  std::filesystem::path target;  // exports
};

// The state a job's thread shares with its owner: the done flag and the result slot.
struct JobShared {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  bool failed = false;
  std::variant<std::monostate, CopyResult, ExportResult> result;
};

// Why a job did not start. `message()` is the status line's text.
struct JobError {
  std::string text;

  // "cannot start {copy|export} thread: {system text}"
  static JobError thread_start(std::string_view role, const std::error_code& code);
  const std::string& message() const { return text; }
  bool operator==(const JobError&) const = default;
};

class RunningJob {
 public:
  using Kind = JobOutcome::Kind;

  // Starts the thread; fails with kThreadStart when the system refuses one.
  static std::expected<RunningJob, JobError> start_copy(CopyJob job);
  static std::expected<RunningJob, JobError> start_export(ExportJob job);

  RunningJob(RunningJob&&) noexcept = default;
  RunningJob& operator=(RunningJob&& other) noexcept;
  RunningJob(const RunningJob&) = delete;
  RunningJob& operator=(const RunningJob&) = delete;
  // Cancels and waits up to kJobQuitWait when the thread still runs (see above).
  ~RunningJob();

  Kind kind() const { return kind_; }
  // The export's target (empty for a copy).
  const std::filesystem::path& target() const { return target_; }
  // The export's counters; null for a copy.
  const ExportProgress* progress() const { return progress_.get(); }
  // Asks the job to stop; it then ends with "export cancelled".
  void cancel() const;
  bool cancelled() const;
  // Whether the thread has ended, tested without waiting.
  bool finished() const;
  // Hands back the finished thread's result. Only after `finished()`.
  JobOutcome take_outcome() &&;

 private:
  RunningJob() = default;
  // Runs `body` on a thread of the process's workers, cancelled through `cancel_`.
  std::expected<void, std::error_code> start_thread(const char* name, std::function<void()> body);
  void stop_and_wait(std::chrono::milliseconds wait) noexcept;

  Kind kind_ = Kind::kCopy;
  std::filesystem::path target_;
  std::shared_ptr<ExportProgress> progress_;
  std::shared_ptr<std::atomic<bool>> cancel_;
  lifecycle::CancelOnExit cancel_on_exit_;  // dropped before `cancel_`
  std::shared_ptr<JobShared> shared_;       // null once moved from
};

// The status message of an outcome: its text and whether it is an error. A copy's text is
// delivered to the clipboard first (`App::tick`, clipboard.hpp).
struct JobReport {
  std::string text;
  bool is_error = false;
  bool operator==(const JobReport&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const JobReport& r) {
    return out << (r.is_error ? "error: " : "info: ") << r.text;
  }
};

// When the job has finished: takes it out of `job`, joins it, delivers a copy's text (the system
// clipboard `clipboard`, else OSC 52 on `terminal`; a null `terminal` cannot take the sequence)
// and words the outcome. None, and `job` untouched, while it runs or when there is none.
std::optional<JobReport> finish_job(std::optional<RunningJob>& job,
                                    std::unique_ptr<Clipboard>& clipboard, ByteWriter* terminal,
                                    const ClipboardEnv& env);

// "exported {} to {}" and the export failures.
JobReport export_report(const JobOutcome& outcome);
// The copy failures; none for a `CopyOutput`, which must be delivered first.
std::optional<JobReport> copy_failure_report(const JobOutcome& outcome);
// "copied {}{}", "sent {} to the terminal clipboard ...{}" or "not copied: {}; use e to export".
JobReport copy_delivery_report(const CopyOutput& output, const ClipboardAnswer& answer);

}  // namespace kesa::tui
