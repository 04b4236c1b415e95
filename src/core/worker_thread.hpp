// Starting the named, detached background threads of the scan and count workers.
//
// A worker thread holds its own handles to everything it uses and ends by itself; nobody joins
// it. The body runs inside a catch-all, so no exception leaves it. Any thread may call these.
#pragma once

#include <expected>
#include <functional>
#include <string>

namespace kesa {

// Starts `body` on a new detached thread named `name` (at most 15 bytes). On failure, returns
// the system's text for the error ("Resource temporarily unavailable").
std::expected<void, std::string> start_worker_thread(const char* name, std::function<void()> body);

// The text a worker reports where its results would appear when its thread cannot start:
// "cannot start {role} thread: {system text}".
std::string thread_start_error_text(const char* role, const std::string& system_text);

namespace testing {
// Makes the next `count` calls of start_worker_thread fail with `error` (an errno value).
void fail_thread_starts(int count, int error);
}  // namespace testing

}  // namespace kesa
