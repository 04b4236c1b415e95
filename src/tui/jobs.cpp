#include "tui/jobs.hpp"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "core/display.hpp"
#include "core/utf8.hpp"
#include "tui/table_layout.hpp"

namespace kesa::tui {
namespace {

using Result = std::variant<std::monostate, CopyResult, ExportResult>;

// The thread body: runs `work`, catching everything, then publishes the result and the end.
template <typename Work>
void run_job(const std::shared_ptr<JobShared>& shared, Work& work) noexcept {
  Result result;
  bool failed = false;
  try {
    result = work();
  } catch (...) {
    failed = true;
  }
  try {
    std::lock_guard lock(shared->mutex);
    shared->result = std::move(result);
    shared->failed = failed;
    shared->done = true;
  } catch (...) {
    // A mutex that cannot be locked leaves the job running for ever; nothing better is possible.
    return;
  }
  shared->ended.notify_all();
}

std::string shown_path(const std::filesystem::path& path) {
  return sanitize_text(lossy_utf8(path.native())).into_string();
}

std::string thread_start_error(std::string_view role, const std::system_error& e) {
  return fmt::format("cannot start {} thread: {}", role, e.code().message());
}

}  // namespace

std::expected<RunningJob, std::string> RunningJob::start_copy(CopyJob job) {
  RunningJob r;
  r.kind_ = Kind::kCopy;
  r.cancel_ = job.cancel;
  r.shared_ = std::make_shared<JobShared>();
  try {
    r.thread_ = std::thread([shared = r.shared_, job = std::move(job)]() mutable {
      auto work = [&]() -> Result { return build_copy_text(*job.source, job.request, *job.cancel); };
      run_job(shared, work);
    });
  } catch (const std::system_error& e) {
    return std::unexpected(thread_start_error("copy", e));
  }
  return r;
}

std::expected<RunningJob, std::string> RunningJob::start_export(ExportJob job) {
  RunningJob r;
  r.kind_ = Kind::kExport;
  r.target_ = job.target;
  r.progress_ = job.progress;
  r.cancel_ = job.cancel;
  r.shared_ = std::make_shared<JobShared>();
  try {
    r.thread_ = std::thread([shared = r.shared_, job = std::move(job)]() mutable {
      auto work = [&]() -> Result { return export_to_file(job); };
      run_job(shared, work);
    });
  } catch (const std::system_error& e) {
    return std::unexpected(thread_start_error("export", e));
  }
  return r;
}

RunningJob& RunningJob::operator=(RunningJob&& other) noexcept {
  if (this != &other) {
    stop_and_wait(kJobQuitWait);
    kind_ = other.kind_;
    target_ = std::move(other.target_);
    progress_ = std::move(other.progress_);
    cancel_ = std::move(other.cancel_);
    shared_ = std::move(other.shared_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

RunningJob::~RunningJob() { stop_and_wait(kJobQuitWait); }

void RunningJob::stop_and_wait(std::chrono::milliseconds wait) noexcept {
  if (!thread_.joinable()) return;
  cancel();
  bool done = false;
  try {
    std::unique_lock lock(shared_->mutex);
    done = shared_->ended.wait_for(lock, wait, [&] { return shared_->done; });
  } catch (...) {
  }
  // A thread still running after the wait holds its own handles and ends on its own.
  if (done) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

void RunningJob::cancel() const {
  if (cancel_) cancel_->store(true, std::memory_order_relaxed);
}

bool RunningJob::cancelled() const {
  return cancel_ && cancel_->load(std::memory_order_relaxed);
}

bool RunningJob::finished() const {
  if (!shared_) return true;
  std::lock_guard lock(shared_->mutex);
  return shared_->done;
}

JobOutcome RunningJob::take_outcome() && {
  JobOutcome outcome;
  outcome.kind = kind_;
  outcome.target = target_;
  if (thread_.joinable()) thread_.join();
  if (shared_) {
    std::lock_guard lock(shared_->mutex);
    outcome.failed = shared_->failed;
    outcome.result = std::move(shared_->result);
  }
  return outcome;
}

JobReport export_report(const JobOutcome& outcome) {
  const auto* result = std::get_if<ExportResult>(&outcome.result);
  if (outcome.failed || result == nullptr) return {"export failed unexpectedly", true};
  if (!*result) return {"export failed: " + result->error().message(), true};
  const ExportSummary& s = **result;
  const std::string malformed = s.malformed ? fmt::format(" ({} malformed)", s.malformed) : "";
  return {fmt::format("exported {}{} to {}", count_text(s.records_written, "event"), malformed,
                      shown_path(outcome.target)),
          false};
}

std::optional<JobReport> copy_failure_report(const JobOutcome& outcome) {
  const auto* result = std::get_if<CopyResult>(&outcome.result);
  if (outcome.failed || result == nullptr) return JobReport{"copy failed unexpectedly", true};
  if (*result) return std::nullopt;
  if (result->error().kind == ExportError::kTooLarge) {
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
      return {fmt::format("sent {} to the terminal clipboard (OSC 52; delivery not confirmed){}",
                          lines, lossy),
              false};
    case ClipboardAnswer::Kind::kNotDelivered:
      break;
  }
  return {fmt::format("not copied: {}; use e to export", answer.reason), true};
}

}  // namespace kesa::tui
