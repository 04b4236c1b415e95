#include "core/workers/count_worker.hpp"

#include <limits>

#include "core/platform/worker_thread.hpp"

namespace kesa {

void count_thread_main(std::shared_ptr<IndexedSource> source, SharedPredicate predicate,
                       std::shared_ptr<CountProgressCell> progress,
                       std::shared_ptr<std::atomic<bool>> cancel) {
  const Source& src = *source->source;
  // One block for every slice, handed to the next count or back to the system when the thread
  // ends: blocks taken from this thread's heap would stay there after it.
  ScanBlock block;
  std::uint64_t resume = 0;
  for (;;) {
    // Tested here as well as by the scan, so a cancelled count waiting on a stalled pipe ends
    // at its next wake-up instead of only after 256 more lines arrive.
    if (cancel->load(std::memory_order_relaxed)) return;
    const bool complete = src.is_complete();

    std::uint64_t counter = 0;
    CountingVisitor visitor(counter, *predicate);
    ScanLimits limits;
    limits.time_budget = kCountSlice;
    limits.cancel = cancel.get();
    limits.started = std::chrono::steady_clock::now();
    auto step = scan_forward(src, resume, std::numeric_limits<std::uint64_t>::max(), limits,
                             visitor, LongLines::kLetGo, &block);
    if (!step) return;  // a read error leaves the count unfinished
    if (step->cancelled) return;

    const bool finished = !step->more && complete;
    progress->publish(counter, finished);
    if (finished) return;
    if (step->more) {
      resume = step->position;
    } else {
      resume += step->bytes_scanned;
      src.wait_for_growth(resume, kCountGrowthWait);
    }
  }
}

OwnedCount& OwnedCount::operator=(OwnedCount&& other) noexcept {
  if (this != &other) {
    stop();
    handle_ = std::exchange(other.handle_, {});
  }
  return *this;
}

OwnedCount start_owned_count(std::shared_ptr<IndexedSource> source, SharedPredicate predicate) {
  return OwnedCount(spawn_count(std::move(source), std::move(predicate)));
}

CountHandle spawn_count(std::shared_ptr<IndexedSource> source, SharedPredicate predicate) {
  return spawn_count(std::move(source), std::move(predicate), process_workers());
}

CountHandle spawn_count(std::shared_ptr<IndexedSource> source, SharedPredicate predicate,
                        WorkerOwner& owner) {
  CountHandle handle{std::make_shared<CountProgressCell>(),
                     std::make_shared<std::atomic<bool>>(false)};
  auto started = owner.start(
      "kesa-count",
      [source = std::move(source), predicate = std::move(predicate), progress = handle.progress,
       cancel = handle.cancel]() mutable {
        count_thread_main(std::move(source), std::move(predicate), std::move(progress),
                          std::move(cancel));
      },
      [handle] { handle.stop(); });
  if (!started)
    handle.progress->set_error(thread_start_error_text("count", started.error().message()));
  return handle;
}

}  // namespace kesa
