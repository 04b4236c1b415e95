// Export to a file: the body of the terminal viewer's export thread. The records stream into a
// randomly named temporary file beside the target (".kesa-export-XXXXXX.part"), which is flushed
// to the disk and only then renamed into place; on every failure and on cancellation the
// temporary file is removed, so the target keeps its old content or gets the complete new one.
// The source file itself is never a target, whatever path names it.
//
// `export_to_file` runs on its own thread; it shares with the viewer's thread only the progress
// counters and the cancel flag (atomics) and the `IndexedSource` (safe to read from any thread).
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/export/export.hpp"
#include "core/export/export_path.hpp"
#include "core/platform/temp_file.hpp"

namespace kesa {

// What the export thread receives.
struct ExportJob {
  std::filesystem::path target;
  std::optional<std::filesystem::path> source_path;  // none for standard input
  bool overwrite = false;  // the user agreed to replace an existing target
  std::shared_ptr<const IndexedSource> source;
  JobRequest request;
  std::shared_ptr<ExportProgress> progress;
  std::shared_ptr<std::atomic<bool>> cancel;
};

// Writes the job's records to its target. Failures: kSourceTarget, kTargetExists (overwrite not
// confirmed), kWrite, kAccess, kCancelled, or a writer's error. A temporary file that cannot be
// created fails with kWrite "{system text} at path {quoted target}", naming the target.
std::expected<ExportSummary, ExportError> export_to_file(const ExportJob& job);

// The error of a rename without replacing: kTargetExists with `target` when something appeared
// there, else kWrite. Removes the temporary file.
ExportError handle_persist_error(const std::filesystem::path& target, TempFile& file,
                                 IoError error);

}  // namespace kesa
