/*
 * Runs posted jobs in order on named threads: `post` queues a job and wakes one thread, `run`
 * takes jobs from the front, and `shutdown` empties the queue and joins.
 */
#include "web/http/server_pool.hpp"

namespace kesa::web {

JobPool::JobPool(std::size_t threads, const char* thread_name)
    : threads_(threads), thread_name_(thread_name) {}

JobPool::~JobPool() { shutdown(); }

std::expected<void, ThreadStartError> JobPool::start() {
  std::expected<void, ThreadStartError> started;
  for (std::size_t i = 0; started && i < threads_; ++i) {
    started = start_worker_thread(
        owner_, thread_name_, [this] { run(); }, [this] { release_threads(); });
  }
  return started;
}

void JobPool::post(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  if (stopping_) {
    lock.unlock();
    job = nullptr;  // dropped outside the lock: its destructor may answer
    return;
  }
  queue_.push_back(std::move(job));
  lock.unlock();
  wake_.notify_one();
}

void JobPool::release_threads() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
}

void JobPool::shutdown() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // The queue is swapped out under the lock and cleared after it, so dropped jobs' destructors,
    // which may answer, run without the mutex.
    dropped.swap(queue_);
  }
  wake_.notify_all();
  dropped.clear();
  owner_.join_all();
}

void JobPool::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    // A stopping thread still runs what is queued; it ends only once the queue is empty.
    if (queue_.empty()) return;  // stopping
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      // A job answers its own failures; nothing may end this thread.
    }
    // Destroyed before relocking, so whatever the job captured is released outside the mutex.
    job = nullptr;
    lock.lock();
  }
}

}  // namespace kesa::web
