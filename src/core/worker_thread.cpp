/*
 * Starts named, detached worker threads and turns a failed start into the system's error text. A
 * test hook can make a set number of upcoming starts fail with a chosen errno before any thread is
 * created.
 */
#include "core/worker_thread.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <atomic>
#include <system_error>
#include <thread>

namespace kesa {
namespace {

std::atomic<int> g_failures_left{0};
std::atomic<int> g_failure_error{0};

}  // namespace

std::expected<void, std::string> start_worker_thread(const char* name, std::function<void()> body) {
  int left = g_failures_left.load();
  // Takes one failure only while the count is positive, so each armed failure is used exactly once
  // even under concurrent calls. With a count of 2, the first two calls see 2 and 1 and fail; the
  // third sees 0 and starts a thread.
  while (left > 0 && !g_failures_left.compare_exchange_weak(left, left - 1)) {
  }
  if (left > 0)
    return std::unexpected(
        std::error_code(g_failure_error.load(), std::generic_category()).message());
  try {
    // The thread constructor throws std::system_error when the system cannot create a thread; that
    // error's text becomes the result.
    std::thread thread([name, body = std::move(body)]() noexcept {
      pthread_setname_np(pthread_self(), name);
      try {
        body();
      } catch (...) {
        // A worker reports its own failures; anything escaping here ends only this thread.
      }
    });
    thread.detach();
  } catch (const std::system_error& e) {
    return std::unexpected(e.code().message());
  }
  return {};
}

std::string thread_start_error_text(const char* role, const std::string& system_text) {
  return fmt::format("cannot start {} thread: {}", role, system_text);
}

namespace testing {
void fail_thread_starts(int count, int error) {
  g_failure_error.store(error);
  g_failures_left.store(count);
}
}  // namespace testing

}  // namespace kesa
