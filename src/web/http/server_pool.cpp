#include "web/http/server_pool.hpp"

#include <pthread.h>

namespace kesa::web {

JobPool::JobPool(std::size_t limit, std::string thread_name)
    : limit_(limit), thread_name_(std::move(thread_name)) {}

JobPool::~JobPool() { shutdown(); }

void JobPool::post(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  if (stopping_) {
    lock.unlock();
    job = nullptr;  // dropped outside the lock: its destructor may answer
    return;
  }
  queue_.push_back(std::move(job));
  if (queue_.size() > idle_ && threads_.size() < limit_) {
    try {
      threads_.emplace_back([this] { run(); });
    } catch (...) {
      // The running threads take the job when they are free.
    }
  }
  lock.unlock();
  wake_.notify_one();
}

void JobPool::shutdown() {
  std::deque<std::function<void()>> dropped;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
    threads.swap(threads_);
  }
  wake_.notify_all();
  dropped.clear();
  for (std::thread& t : threads) t.join();
}

void JobPool::run() {
  pthread_setname_np(pthread_self(), thread_name_.c_str());
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      // A job answers its own failures; nothing may end this thread.
    }
    job = nullptr;
    lock.lock();
  }
}

}  // namespace kesa::web
