// The pool of blocking jobs of browser mode: scans, counts, record reads and export chunks run
// here, never on an I/O worker. At most `limit` named threads, started as jobs wait and no
// thread is idle for them, kept until `shutdown`. Jobs run in the order posted.
//
// `post` may come from any thread. `shutdown` (also run by the destructor) drops the jobs not
// started yet, so that whatever waits on them hears so from the job's destruction, and waits
// for the running ones; a job posted after it is dropped at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "web/http/http.hpp"

namespace kesa::web {

class JobPool final : public BlockingPool {
 public:
  JobPool(std::size_t limit, std::string thread_name);
  ~JobPool() override;
  JobPool(const JobPool&) = delete;
  JobPool& operator=(const JobPool&) = delete;

  void post(std::function<void()> job) override;
  void shutdown();

 private:
  void run();

  const std::size_t limit_;
  const std::string thread_name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace kesa::web
