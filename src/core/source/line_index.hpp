// The sparse line index: the "kesa-index" thread counts LF bytes in 1 MiB passes and keeps one
// checkpoint (line, offset) per 1024 lines, so that the line number of any offset and the offset
// of any line are found by reading at most 1023 lines. It follows a growing source (the spool)
// and declares a total only once the source is complete.
//
// Sharing: `LineIndex` is shared (std::shared_ptr) by its thread and all readers. One mutex
// guards the small progress record; it is held only to copy or update it, never across a source
// read or a wait. Lookups copy what they need, unlock, then read. `IndexedSource` pairs a source
// with its index; releasing its last handle cancels the thread (it ends within about 200 ms).
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/source/source.hpp"

namespace kesa {

class WorkerOwner;  // core/platform/worker_thread.hpp

inline constexpr std::uint64_t CHECKPOINT_LINES = 1024;
inline constexpr std::size_t kIndexPassBytes = 1024 * 1024;

// A copy of the index's progress record.
struct IndexProgress {
  std::optional<std::uint64_t> total_lines;  // only once a complete source is fully indexed
  std::optional<std::string> error;          // why indexing stopped
  std::uint64_t bytes_indexed = 0;
  std::uint64_t source_len = 0;     // length seen at the start of the latest pass
  std::uint64_t lines_counted = 0;  // LF bytes in the first `bytes_indexed` bytes
  bool source_complete = false;     // complete at the start of the latest pass
};

struct LineLookup {
  enum Kind {
    kFound,          // `offset`: where the line starts
    kNotIndexedYet,  // the line may still appear
    kOutOfRange,     // there is no such line and never will be
  };
  Kind kind = kOutOfRange;
  std::uint64_t offset = 0;

  bool operator==(const LineLookup&) const = default;
};

class LineIndex {
 public:
  // Checkpoint i describes line 1024*i + 1 and the offset where it starts; (1, 0) comes first.
  using Checkpoint = std::pair<std::uint64_t, std::uint64_t>;  // (line, offset)

  explicit LineIndex(SourceHandle source) : source_(std::move(source)) {}

  const SourceHandle& source() const { return source_; }
  IndexProgress progress() const;
  // A copy of the published checkpoints (tests, diagnostics).
  std::vector<Checkpoint> checkpoints() const;

  // 1-based number of the line holding `offset`; none when the index has not examined that far.
  // `known`, a line start and its number in the same source (an earlier answer), is counted
  // from instead of the checkpoint when it lies between the two: a walk through the file in
  // order then reads each byte once, not up to a checkpoint's 1023 lines per lookup.
  std::expected<std::optional<std::uint64_t>, SourceError> line_of_offset(
      std::uint64_t offset, std::optional<Checkpoint> known = std::nullopt) const;
  // Start of line `n` (1-based); may be found before the thread has read it when its
  // checkpoint exists.
  std::expected<LineLookup, SourceError> offset_of_line(std::uint64_t n) const;

  // Asks the thread to stop at its next pass; it changes nothing more afterwards.
  void cancel() { cancel_.store(true, std::memory_order_relaxed); }
  bool cancelled() const { return cancel_.load(std::memory_order_relaxed); }

 private:
  friend void index_thread_main(std::shared_ptr<LineIndex> index);
  friend void index_now(LineIndex& index);
  friend std::shared_ptr<LineIndex> make_index(SourceHandle source);
  friend void start_index(const std::shared_ptr<LineIndex>& index, WorkerOwner& owner);

  struct Record {
    std::optional<std::uint64_t> total_lines;
    std::vector<Checkpoint> checkpoints;
    std::optional<std::string> error;
    std::uint64_t bytes_indexed = 0;
    std::uint64_t lines_counted = 0;
    std::uint64_t source_len = 0;
    bool source_complete = false;
  };

  SourceHandle source_;
  mutable std::mutex mutex_;
  Record record_;
  std::atomic<bool> cancel_{false};
};

// Creates the index and starts its "kesa-index" thread, owned by `owner` (the thread holds its
// own handle; the owner's cancel is `LineIndex::cancel`). Always returns the index; a thread that
// cannot start leaves "cannot start indexer: {}" in its error and nothing is ever counted.
std::shared_ptr<LineIndex> spawn_index(SourceHandle source, WorkerOwner& owner);
// The same, owned by `process_workers()`.
std::shared_ptr<LineIndex> spawn_index(SourceHandle source);

// spawn_index in two steps, for a caller with something more urgent to do first (the viewer
// draws its first screen): `make_index` publishes what the thread's first pass publishes before
// it reads anything (the first checkpoint, the source's length and completeness), so lookups
// answer alike before and after the thread starts; `start_index` starts the thread, once.
std::shared_ptr<LineIndex> make_index(SourceHandle source);
void start_index(const std::shared_ptr<LineIndex>& index, WorkerOwner& owner);
void start_index(const std::shared_ptr<LineIndex>& index);

// The body of the "kesa-index" thread; runs passes until done, failed or cancelled.
void index_thread_main(std::shared_ptr<LineIndex> index);
// The same passes on the calling thread, for a small complete source whose line count is
// wanted before anything else (the viewer's first screen shows it); returns once the index
// has its total, failed, or was cancelled. Never on a growing source: it would wait for it.
void index_now(LineIndex& index);

// A source with its line index. Shared through std::shared_ptr by the viewer or browser mode
// and the workers; never changes after it is built. Destroying it (the last handle released)
// cancels the index thread. Not copyable: copies would cancel the index early.
class IndexedSource {
 public:
  IndexedSource(SourceHandle source, std::shared_ptr<LineIndex> index)
      : source(std::move(source)), index(std::move(index)) {}
  ~IndexedSource() {
    if (index) index->cancel();
  }
  IndexedSource(const IndexedSource&) = delete;
  IndexedSource& operator=(const IndexedSource&) = delete;

  // spawn_index + the pairing.
  static std::shared_ptr<IndexedSource> create(SourceHandle source);
  static std::shared_ptr<IndexedSource> create(SourceHandle source, WorkerOwner& owner);
  // make_index + the pairing: the caller starts the index with start_index.
  static std::shared_ptr<IndexedSource> create_unstarted(SourceHandle source);

  const SourceHandle source;
  const std::shared_ptr<LineIndex> index;
};

}  // namespace kesa
