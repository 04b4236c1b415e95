// In-memory sources for the worker tests: one that grows as a test appends to it (like the
// stdin spool: only complete lines are visible until it is finished), and one that repeats a
// line many times with an optional delay per read, to make scans long without using memory.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/source/line_index.hpp"
#include "core/source/source.hpp"
#include "support/time_scale.hpp"

namespace kesa::test {

// Shared text behind one mutex; append and finish notify waiters after the lock is released. Until
// finish is called, len and read_at expose only the text up to and including the last LF.
class GrowingSource final : public Source {
 public:
  void append(const std::string& text) {
    {
      std::lock_guard lock(mutex_);
      data_ += text;
    }
    grew_.notify_all();
  }
  void finish() {
    {
      std::lock_guard lock(mutex_);
      complete_ = true;
    }
    grew_.notify_all();
  }

  std::uint64_t generation() const override { return 1; }
  std::uint64_t len() const override {
    std::lock_guard lock(mutex_);
    return visible_locked();
  }
  bool is_complete() const override {
    std::lock_guard lock(mutex_);
    return complete_;
  }
  std::expected<std::size_t, SourceError> read_at(std::uint64_t offset,
                                                  std::span<char> buffer) const override {
    std::lock_guard lock(mutex_);
    const std::uint64_t len = visible_locked();
    // A read at or past the visible end returns 0 bytes and no error, so an unterminated tail
    // appears only after finish.
    if (offset >= len) return 0;
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), len - offset));
    std::memcpy(buffer.data(), data_.data() + offset, n);
    return n;
  }
  const std::string& display_name() const override { return name_; }
  std::optional<std::filesystem::path> path() const override { return std::nullopt; }
  SourceChange check_change() const override { return {}; }
  void wait_for_growth(std::uint64_t known, std::chrono::nanoseconds timeout) const override {
    std::unique_lock lock(mutex_);
    // Returns once the source is finished, once the visible length passes known, or at timeout.
    // The predicate covers spurious wakeups and growth that happened before the wait began.
    grew_.wait_for(lock, timeout, [&] { return complete_ || visible_locked() > known; });
  }
  std::optional<std::string> error() const override { return std::nullopt; }

 private:
  // Caller must hold mutex_. For data "d\ne\nf" the last LF is at index 3, so 4 bytes are visible
  // and "f" stays hidden.
  std::uint64_t visible_locked() const {
    if (complete_) return data_.size();
    const auto lf = data_.rfind('\n');
    return lf == std::string::npos ? 0 : lf + 1;
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable grew_;
  std::string data_;
  bool complete_ = false;
  std::string name_ = "<test>";
};

// Content is line_ repeated count_ times and is produced on each read, so only one copy of the
// line is ever stored.
class RepeatSource final : public Source {
 public:
  RepeatSource(std::string line, std::uint64_t count, std::chrono::microseconds read_delay = {})
      : line_(std::move(line)), count_(count), delay_(read_delay) {}

  std::uint64_t generation() const override { return 2; }
  std::uint64_t len() const override { return line_.size() * count_; }
  bool is_complete() const override { return true; }
  std::expected<std::size_t, SourceError> read_at(std::uint64_t offset,
                                                  std::span<char> buffer) const override {
    // The delay applies to every read, including reads past the end, which stretches scans for the
    // cancellation tests.
    if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
    const std::uint64_t total = len();
    if (offset >= total) return 0;
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), total - offset));
    // Byte offset + i is line_[(offset + i) % line_.size()]; for the line "ab\n" at offset 4 that
    // gives 'b'.
    for (std::size_t i = 0; i < n; ++i) buffer[i] = line_[(offset + i) % line_.size()];
    return n;
  }
  const std::string& display_name() const override { return line_; }
  std::optional<std::filesystem::path> path() const override { return std::nullopt; }
  SourceChange check_change() const override { return {}; }
  // Returns at once, since this source is always complete.
  void wait_for_growth(std::uint64_t, std::chrono::nanoseconds) const override {}
  std::optional<std::string> error() const override { return std::nullopt; }

 private:
  std::string line_;
  std::uint64_t count_;
  std::chrono::microseconds delay_;
};

// Pairs a source with an index whose thread is never started (the workers only read the source).
inline std::shared_ptr<IndexedSource> indexed(std::shared_ptr<Source> source) {
  // The LineIndex is built but its thread is never started.
  auto index = std::make_shared<LineIndex>(source);
  return std::make_shared<IndexedSource>(source, index);
}

// Polls `done` every millisecond for up to `limit`.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto until = std::chrono::steady_clock::now() + test::scaled(limit);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One last check after the deadline, so a condition that became true during the final sleep
  // still counts.
  return done();
}

}  // namespace kesa::test
