// The App's one place for a copy or export job: the job that runs (at most one at a time), the
// export that waits for the answer to "the file exists; overwrite it?", and the system
// clipboard, opened at the first copy that tries it and kept for the next.
//
// The slot holds and hands over; the `App` decides when a job starts (`App::start_copy`,
// `App::start_export`) and shows what `finish` reports. Interface thread only, apart from what
// the job's own thread touches (jobs.hpp).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "core/export/export.hpp"
#include "core/platform/byte_io.hpp"
#include "tui/clipboard.hpp"
#include "tui/jobs.hpp"

namespace kesa::tui {

// An export held back until the user answers the overwrite question.
struct PendingExport {
  JobRequest request;
  std::filesystem::path target;
};

class JobSlot {
 public:
  // Whether a job runs (one not yet handed to `finish`).
  bool busy() const { return running_.has_value(); }
  // Whether the running job has ended and waits for `finish`.
  bool finished() const { return running_ && running_->finished(); }
  const RunningJob* running() const { return running_ ? &*running_ : nullptr; }
  // The running export's counters; null for a copy or no job.
  const ExportProgress* export_progress() const;
  // Takes a started job. Only while not busy.
  void hold(RunningJob job) { running_.emplace(std::move(job)); }
  // Asks the running job to stop; false when there is none.
  bool cancel() const;
  // When the job has finished: drops it, delivers a copy's text (the clipboard, else OSC 52 on
  // `terminal`) and words the outcome. None while it runs or when there is none.
  std::optional<JobReport> finish(ByteWriter* terminal, const ClipboardEnv& env);

  // Keeps an export until the overwrite question is answered, replacing any kept before.
  void wait_for_overwrite(JobRequest request, std::filesystem::path target) {
    pending_.emplace(PendingExport{std::move(request), std::move(target)});
  }
  // The export kept for the question, handed over once.
  std::optional<PendingExport> take_pending() { return std::exchange(pending_, std::nullopt); }
  bool awaiting_overwrite() const { return pending_.has_value(); }

 private:
  std::optional<RunningJob> running_;
  std::optional<PendingExport> pending_;
  std::unique_ptr<Clipboard> clipboard_;
};

}  // namespace kesa::tui
