// The pool of blocking jobs of browser mode: scans, counts, record reads and export chunks run
// here, never on an I/O worker. `start` starts all of its named threads at once, so that a
// thread that cannot start fails the server's start instead of leaving jobs nobody runs; they
// are kept until `shutdown`. Jobs run in the order posted.
//
// `post` may come from any thread, before `start` too (the job waits for a thread). `shutdown`
// (also run by the destructor) drops the jobs not started yet, so that whatever waits on them
// hears so from the job's destruction, and waits for the running ones however long they take;
// a job posted after it is dropped at once. Neither may be called from a job.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>

#include "core/platform/worker_thread.hpp"
#include "web/http/http.hpp"

namespace kesa::web {

class JobPool final : public BlockingPool {
 public:
  // `thread_name` must outlive the pool (a literal).
  JobPool(std::size_t threads, const char* thread_name);
  ~JobPool() override;
  JobPool(const JobPool&) = delete;
  JobPool& operator=(const JobPool&) = delete;

  // Starts the threads; the first that cannot start is the error, and those already started
  // keep running until `shutdown`. Called once.
  std::expected<void, ThreadStartError> start();
  void post(std::function<void()> job) override;
  void shutdown();

 private:
  void run();
  // Lets the threads end once the queue is empty; a cancel hook of the owner.
  void release_threads();

  const std::size_t threads_;
  const char* const thread_name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  // Last, so that it is destroyed first: the threads are gone before what they use.
  WorkerOwner owner_;
};

}  // namespace kesa::web
