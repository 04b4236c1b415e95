/*
 * Runs named worker threads and tracks them so they can be cancelled and joined within a bound. A
 * WorkerOwner lists its workers, each with its thread, an optional cancel hook and a finished
 * flag. It shares a Tally with the threads through a shared_ptr, so a detached thread can still
 * count itself down. start counts a thread up before creating it; the thread sets its flag and
 * counts down under the tally's mutex, then notifies ended, which the join and wait functions
 * sleep on.
 */
#include "core/platform/worker_thread.hpp"

#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <system_error>

#include "core/platform/lifecycle.hpp"

namespace kesa {
namespace {

// The injected start failures still due; tests only, but every start asks.
struct InjectedFailures {
  std::mutex mutex;
  // The starts that still succeed before the injected failures begin.
  int passes_left = 0;
  int failures_left = 0;
  int error = 0;
};

InjectedFailures& injected() {
  static InjectedFailures failures;
  return failures;
}

// An injected start failure, if one is due.
std::optional<std::error_code> injected_failure() {
  InjectedFailures& due = injected();
  std::lock_guard lock(due.mutex);
  // Passes are used up only while failures are due: fail_thread_starts(2, EAGAIN, 1) lets the next
  // start pass, fails the two after it, and then lets every start pass.
  if (due.failures_left <= 0) return std::nullopt;
  if (due.passes_left > 0) {
    --due.passes_left;
    return std::nullopt;
  }
  --due.failures_left;
  return std::error_code(due.error, std::generic_category());
}

// Blocks the ending signals on the calling thread for its lifetime, so that a thread started
// meanwhile begins with them blocked.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() {
    sigset_t ending;
    sigemptyset(&ending);
    for (int sig : lifecycle::kEndingSignalList) sigaddset(&ending, sig);
    ::pthread_sigmask(SIG_BLOCK, &ending, &saved_);
  }
  // Restores the mask saved by the constructor, undoing only this object's blocking.
  ~EndingSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace

WorkerOwner::WorkerOwner() : tally_(std::make_shared<Tally>()) {}

// Destroying an owner cancels its workers and waits at most kWorkerJoinBound; any still running
// are detached.
WorkerOwner::~WorkerOwner() { stop(kWorkerJoinBound); }

std::expected<void, std::error_code> WorkerOwner::start(const char* name,
                                                        std::function<void()> body,
                                                        std::function<void()> cancel) {
  if (auto failure = injected_failure()) return std::unexpected(*failure);
  std::lock_guard lock(mutex_);
  // Finished workers are joined here, so the list holds only threads that are running or not yet
  // reaped.
  reap_locked();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard count(tally_->mutex);
    // Counted before the thread exists, so running() and wait_quiet cannot miss a thread that ends
    // at once; undone below if creation throws.
    ++tally_->running;
  }
  try {
    // Workers never take an ending signal: the viewer's main thread takes them, or browser
    // mode's thread that waits for them (lifecycle.hpp), which sees only those that no thread
    // leaves unblocked.
    const EndingSignalsHeld held;
    // name is captured as a pointer, so its string must stay valid until the new thread has named
    // itself.
    std::thread thread([name, body = std::move(body), tally = tally_, finished]() noexcept {
      pthread_setname_np(pthread_self(), name);
      try {
        body();
      } catch (...) {
        // A worker reports its own failures; anything escaping here ends only this thread.
      }
      {
        std::lock_guard count(tally->mutex);
        // The flag and count change under the tally's mutex, so a waiter that checks its predicate
        // under that mutex cannot miss the notification.
        finished->store(true);
        --tally->running;
      }
      tally->ended.notify_all();
    });
    workers_.push_back(Worker{std::move(thread), std::move(cancel), std::move(finished)});
  } catch (const std::system_error& e) {
    std::lock_guard count(tally_->mutex);
    --tally_->running;
    return std::unexpected(e.code());
  }
  return {};
}

void WorkerOwner::cancel_all() {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(mutex_);
    for (const Worker& worker : workers_) {
      // Only hooks of workers not yet finished are collected; a finished worker's hook is not
      // called.
      if (worker.cancel && !worker.finished->load()) hooks.push_back(worker.cancel);
    }
  }
  // Called unlocked: a hook may take its worker's own locks.
  for (const auto& hook : hooks) hook();
}

bool WorkerOwner::join_for(std::chrono::milliseconds bound) {
  return join_until(std::chrono::steady_clock::now() + bound);
}

void WorkerOwner::join_all() { join_until(std::nullopt); }

bool WorkerOwner::join_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
  // Only the workers present now are waited for and taken out; workers started meanwhile stay in
  // the list.
  std::vector<std::shared_ptr<std::atomic<bool>>> flags;
  {
    std::lock_guard lock(mutex_);
    for (const Worker& worker : workers_) flags.push_back(worker.finished);
  }
  {
    std::unique_lock lock(tally_->mutex);
    auto all_finished = [&] {
      return std::all_of(flags.begin(), flags.end(), [](const auto& f) { return f->load(); });
    };
    if (deadline) {
      // This returns at the deadline even while some flags are still false; the code below then
      // handles each worker on its own.
      tally_->ended.wait_until(lock, *deadline, all_finished);
    } else {
      tally_->ended.wait(lock, all_finished);
    }
  }
  bool all_ended = true;
  std::vector<Worker> ending;
  {
    std::lock_guard lock(mutex_);
    // Workers outside the snapshot stay at the front in their order; the snapshot's workers move
    // to the tail and are taken out.
    auto taken = std::stable_partition(workers_.begin(), workers_.end(), [&](const Worker& w) {
      return std::find(flags.begin(), flags.end(), w.finished) == flags.end();
    });
    std::move(taken, workers_.end(), std::back_inserter(ending));
    workers_.erase(taken, workers_.end());
  }
  for (Worker& worker : ending) {
    if (worker.finished->load()) {
      worker.thread.join();
    } else {
      all_ended = false;
      // A worker still running at the deadline is detached and dropped from the list. It keeps the
      // Tally alive through its own pointer and still counts itself down.
      worker.thread.detach();
    }
  }
  return all_ended;
}

bool WorkerOwner::stop(std::chrono::milliseconds bound) {
  cancel_all();
  return join_for(bound);
}

std::size_t WorkerOwner::running() const {
  std::lock_guard lock(tally_->mutex);
  // This count includes detached threads that have not ended yet, because they count down the
  // shared tally too.
  return tally_->running;
}

bool WorkerOwner::wait_quiet(std::chrono::milliseconds bound) const {
  std::unique_lock lock(tally_->mutex);
  return tally_->ended.wait_for(lock, bound, [&] { return tally_->running == 0; });
}

void WorkerOwner::reap_locked() {
  auto ended = std::stable_partition(workers_.begin(), workers_.end(),
                                     [](const Worker& w) { return !w.finished->load(); });
  // Only threads whose body has returned are joined, so this waits at most for them to leave the
  // tally's lock and notify.
  for (auto it = ended; it != workers_.end(); ++it) it->thread.join();
  workers_.erase(ended, workers_.end());
}

WorkerOwner& process_workers() {
  // Never destroyed: `lifecycle::finish` stops its threads before static destruction begins.
  static WorkerOwner* const owner = new WorkerOwner();
  return *owner;
}

std::expected<void, ThreadStartError> start_worker_thread(const char* name,
                                                          std::function<void()> body) {
  return start_worker_thread(process_workers(), name, std::move(body));
}

std::expected<void, ThreadStartError> start_worker_thread(WorkerOwner& owner, const char* name,
                                                          std::function<void()> body,
                                                          std::function<void()> cancel) {
  auto started = owner.start(name, std::move(body), std::move(cancel));
  // The owner's error code is wrapped together with the thread's name.
  if (!started) return std::unexpected(ThreadStartError::of(name, started.error()));
  return {};
}

std::string thread_start_error_text(const char* role, const std::string& system_text) {
  return fmt::format("cannot start {} thread: {}", role, system_text);
}

namespace testing {
void fail_thread_starts(int count, int error, int after) {
  InjectedFailures& due = injected();
  std::lock_guard lock(due.mutex);
  due.passes_left = after;
  due.failures_left = count;
  due.error = error;
}
}  // namespace testing

}  // namespace kesa
