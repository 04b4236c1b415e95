// Starting the named background threads of the core (scan, count, index and spool workers) and
// owning them, so a mode ends with its threads.
//
// A `WorkerOwner` keeps every thread it started together with the thread's cancel hook. Ending
// a mode is `cancel_all` then `join_for` with a short bound: every worker tests its cancel state
// at least every half second, so only a thread blocked in a read of a stalled pipe can outlive
// the bound; such a thread is let go (detached) and still holds its own handles to everything it
// uses, so it ends safely by itself when the read returns. The destructor does both steps with
// `kWorkerJoinBound`.
//
// Workers started without an owner belong to `process_workers()`, which is never destroyed:
// `main` stops it before returning (`lifecycle::finish`), because a worker still running during
// static destruction can meet a library's static objects after their end.
//
// Workers start with the ending signals (SIGINT, SIGTERM, SIGHUP) blocked: those are the main
// thread's, or browser mode's signal thread's (lifecycle.hpp).
//
// Thread bodies run inside a catch-all: no exception leaves a worker. All operations of an owner
// may be called from any thread, but not from one of its own workers (a worker cannot join
// itself). Cancel hooks must not block and must be safe to call after their worker ended.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace kesa {

// How long an owner waits for its cancelled workers to end before letting them go.
inline constexpr std::chrono::milliseconds kWorkerJoinBound{1500};

class WorkerOwner {
 public:
  WorkerOwner();
  ~WorkerOwner();
  WorkerOwner(const WorkerOwner&) = delete;
  WorkerOwner& operator=(const WorkerOwner&) = delete;

  // Starts `body` on a new thread named `name` (at most 15 bytes). `cancel` (may be empty) asks
  // the body to end soon; `cancel_all` calls it. On failure, returns the system's error
  // (its text: "Resource temporarily unavailable").
  std::expected<void, std::error_code> start(const char* name, std::function<void()> body,
                                             std::function<void()> cancel = {});

  // Calls the cancel hook of every worker still kept. Workers started later are not affected.
  void cancel_all();

  // Waits until every kept worker has ended or `bound` has passed, joins the ended ones and
  // lets the others go. True when every worker had ended.
  bool join_for(std::chrono::milliseconds bound);

  // cancel_all, then join_for(bound).
  bool stop(std::chrono::milliseconds bound = kWorkerJoinBound);

  // Waits without a bound until every kept worker has ended and joins it: for workers that end
  // soon by design once cancelled and whose owner must not go on while one still runs (the
  // HTTP server's threads, which share its runtime).
  void join_all();

  // Threads of this owner whose body has not returned, counting those let go.
  std::size_t running() const;

  // Waits up to `bound` until no thread of this owner is running; true when none is.
  bool wait_quiet(std::chrono::milliseconds bound) const;

 private:
  // What a thread shares with its owner; outlives the owner when the thread is let go.
  struct Tally {
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t running = 0;
  };
  struct Worker {
    std::thread thread;
    std::function<void()> cancel;
    std::shared_ptr<std::atomic<bool>> finished;
  };

  // Joins the kept workers that have finished; the caller holds `mutex_`.
  void reap_locked();
  // join_for with no deadline when `deadline` is empty.
  bool join_until(std::optional<std::chrono::steady_clock::time_point> deadline);

  std::shared_ptr<Tally> tally_;
  mutable std::mutex mutex_;  // guards `workers_`; never held while waiting for a thread
  std::vector<Worker> workers_;
};

// The owner of workers started without one of their own.
WorkerOwner& process_workers();

// A thread that did not start: its name and the system's error, whose text
// ("Resource temporarily unavailable") is the message.
struct ThreadStartError {
  std::string name;
  std::error_code system;
  std::string text;

  static ThreadStartError of(std::string name, const std::error_code& system) {
    return {std::move(name), system, system.message()};
  }
  const std::string& message() const { return text; }
  bool operator==(const ThreadStartError&) const = default;
};

// Starts `body` on a thread of `process_workers()` without a cancel hook.
std::expected<void, ThreadStartError> start_worker_thread(const char* name,
                                                          std::function<void()> body);
// `owner.start` with the error naming the thread.
std::expected<void, ThreadStartError> start_worker_thread(WorkerOwner& owner, const char* name,
                                                          std::function<void()> body,
                                                          std::function<void()> cancel = {});

// The text a worker reports where its results would appear when its thread cannot start:
// "cannot start {role} thread: {system text}".
std::string thread_start_error_text(const char* role, const std::string& system_text);

namespace testing {
// Makes `count` thread starts (of any owner) fail with `error` (an errno value), once the
// next `after` starts have gone through.
void fail_thread_starts(int count, int error, int after = 0);
}  // namespace testing

}  // namespace kesa
