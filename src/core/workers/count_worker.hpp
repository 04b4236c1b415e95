// The count worker: one "kesa-count" thread per count, which scans the whole source in 40 ms
// slices with a record predicate (a view's `ViewFilter`, a selection's `SelectionFilter`),
// publishes the running total after every slice, follows a growing source, and marks the count
// done once the complete source has been counted. Every slice reads into the thread's one
// `ScanBlock`, whose pages go back to the system when the thread ends.
//
// Ownership: `spawn_count` returns a `CountHandle`, which a mode keeps in an `OwnedCount` (below)
// so that letting the count go stops it; the thread holds its own handles to the
// progress record, the cancel flag, the `IndexedSource` and the predicate, and releases them when
// it ends. The progress mutex is held only to copy or update the small record; the thread never
// holds it while scanning or waiting. Any thread may read the progress or set the cancel flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/scan/scan.hpp"
#include "core/source/line_index.hpp"

namespace kesa {

class WorkerOwner;  // core/platform/worker_thread.hpp

inline constexpr std::chrono::milliseconds kCountSlice{40};
inline constexpr std::chrono::milliseconds kCountGrowthWait{500};

struct CountProgress {
  std::uint64_t count = 0;  // records accepted so far; final once `done`
  bool done = false;        // the whole source was counted and is complete
  // "cannot start count thread: {}" when the thread never ran; the count then never finishes.
  std::optional<std::string> error;

  bool operator==(const CountProgress&) const = default;
};

// The mutex-guarded progress record shared by the thread and its readers.
class CountProgressCell {
 public:
  CountProgress get() const {
    std::lock_guard lock(mutex_);
    return progress_;
  }
  // Adds a slice's count and, when `done`, marks the count final.
  void publish(std::uint64_t add, bool done) {
    std::lock_guard lock(mutex_);
    progress_.count += add;
    progress_.done = progress_.done || done;
  }
  void set_error(std::string text) {
    std::lock_guard lock(mutex_);
    progress_.error = std::move(text);
  }

 private:
  mutable std::mutex mutex_;
  CountProgress progress_;
};

struct CountHandle {
  std::shared_ptr<CountProgressCell> progress;
  std::shared_ptr<std::atomic<bool>> cancel;  // store true to stop the thread

  // A copy of the progress; until `done`, `count` is a lower bound.
  CountProgress read() const { return progress->get(); }
  // Asks the thread to stop; it ends at its next limit test without publishing that slice.
  void stop() const { cancel->store(true, std::memory_order_relaxed); }
};

// The one owner of a count: its thread is stopped when the owner is replaced or destroyed, so
// no path that lets a count go (a view replaced or dropped, a selection changed or ended, a
// mode or server stopping) leaves it scanning the whole source. Move-only; a moved-from or
// default-made owner holds no count. Both modes keep their counts in it. One thread at a time
// (the holder's, or under the holder's lock) uses an owner; the progress it reads is shared
// with the thread through the handle's mutex.
class OwnedCount {
 public:
  OwnedCount() = default;
  explicit OwnedCount(CountHandle handle) : handle_(std::move(handle)) {}
  OwnedCount(OwnedCount&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  OwnedCount& operator=(OwnedCount&& other) noexcept;
  OwnedCount(const OwnedCount&) = delete;
  OwnedCount& operator=(const OwnedCount&) = delete;
  ~OwnedCount() { stop(); }

  // The progress so far; a lock held only for the copy. Nothing counted for an empty owner.
  CountProgress read() const {
    return handle_.progress ? handle_.progress->get() : CountProgress{};
  }
  // The progress record of the count held, which names the count; none for an empty owner.
  const CountProgressCell* progress() const { return handle_.progress.get(); }

 private:
  void stop() const {
    if (handle_.cancel) handle_.stop();
  }
  CountHandle handle_;
};

// Counts the lines `inner` accepts into a per-slice counter and always answers no, so a scan
// collects no offsets. Both references are borrowed for the scan.
class CountingVisitor final : public RecordPredicate {
 public:
  CountingVisitor(std::uint64_t& counter, RecordPredicate& inner)
      : counter_(counter), inner_(inner) {}
  bool test(const ScanLine& line) override { return call(line); }
  bool call(const ScanLine& line) {
    if (inner_.test(line)) ++counter_;
    return false;
  }
  bool call_once(const ScanLine& line) { return call(line); }
  // Lines the inner predicate refuses add nothing to the count.
  bool refuses_runs() const override { return inner_.refuses_runs(); }
  std::size_t refused_prefix(std::string_view bytes) override {
    return inner_.refused_prefix(bytes);
  }

 private:
  std::uint64_t& counter_;
  RecordPredicate& inner_;
};

// Starts "kesa-count" over `source` with `predicate` (shared read-only with other threads, so
// its `test` must be safe to call concurrently), owned by `owner`, whose cancel stops it like
// `CountHandle::stop`. Always returns the handle.
CountHandle spawn_count(std::shared_ptr<IndexedSource> source, SharedPredicate predicate,
                        WorkerOwner& owner);
// The same, owned by `process_workers()`.
CountHandle spawn_count(std::shared_ptr<IndexedSource> source, SharedPredicate predicate);
// A count of `predicate` over `source` (a thread of `process_workers()`) in its one owner.
OwnedCount start_owned_count(std::shared_ptr<IndexedSource> source, SharedPredicate predicate);

// The thread body: passes of 40 ms until done, cancelled or a read error.
void count_thread_main(std::shared_ptr<IndexedSource> source, SharedPredicate predicate,
                       std::shared_ptr<CountProgressCell> progress,
                       std::shared_ptr<std::atomic<bool>> cancel);

}  // namespace kesa
