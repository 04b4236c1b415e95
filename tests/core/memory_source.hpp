// An in-memory `Source` for tests: exact bytes, a chosen generation and completeness, an
// optional offset from which every read fails, an optional offset from which bytes count as not
// in memory, counts of the reads made and the bytes they gave, of the ranges announced and of the
// waits for growth (which return at once: the bytes never grow), and an optional action run at
// each read (an event placed at a known point of a reader's work) or check of the buffer a read
// fills.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "core/source/source.hpp"

namespace kesa::test {

class MemorySource final : public Source {
 public:
  explicit MemorySource(std::string data, std::uint64_t generation = 42, bool complete = true)
      : data_(std::move(data)), generation_(generation), complete_(complete) {}

  std::uint64_t generation() const override { return generation_; }
  std::uint64_t len() const override { return data_.size(); }
  bool is_complete() const override { return complete_; }
  std::expected<std::size_t, SourceError> read_at(std::uint64_t offset,
                                                  std::span<char> buffer) const override {
    reads_.fetch_add(1, std::memory_order_relaxed);
    if (on_read_) on_read_();
    if (on_read_into_) on_read_into_(buffer);
    if (const std::uint64_t fail = fail_from_.load(std::memory_order_acquire);
        offset + buffer.size() > fail && offset < data_.size()) {
      return std::unexpected(SourceError::read(std::string("injected failure")));
    }
    if (offset >= data_.size()) return 0;
    const std::size_t n = std::min<std::size_t>(buffer.size(), data_.size() - offset);
    std::memcpy(buffer.data(), data_.data() + offset, n);
    bytes_read_.fetch_add(n, std::memory_order_relaxed);
    return n;
  }
  const std::string& display_name() const override { return name_; }
  std::optional<std::filesystem::path> path() const override { return std::nullopt; }
  SourceChange check_change() const override { return {}; }
  void wait_for_growth(std::uint64_t, std::chrono::nanoseconds) const override {
    growth_waits_.fetch_add(1, std::memory_order_relaxed);
  }
  std::optional<std::string> error() const override { return std::nullopt; }
  std::expected<std::optional<std::size_t>, SourceError> read_at_if_cached(
      std::uint64_t offset, std::span<char> buffer) const override {
    if (std::min<std::uint64_t>(offset + buffer.size(), len()) >
        cold_from_.load(std::memory_order_acquire)) {
      return std::nullopt;
    }
    return Source::read_at_if_cached(offset, buffer);
  }
  void will_need(std::uint64_t, std::uint64_t) const override {
    announced_.fetch_add(1, std::memory_order_relaxed);
  }

  // Reads that touch [offset, len) fail from now on.
  void fail_from(std::uint64_t offset) { fail_from_.store(offset, std::memory_order_release); }
  // Bytes in [offset, len) are not in memory from now on: read_at_if_cached gives none for them.
  void cold_from(std::uint64_t offset) { cold_from_.store(offset, std::memory_order_release); }
  // Runs `action` at every read from now on, before the read. Set it while no other thread reads
  // (the line index's thread has finished, or none was started).
  void on_read(std::function<void()> action) { on_read_ = std::move(action); }
  // Runs `check` with the buffer of every read from now on, before the read (as on_read).
  void on_read_into(std::function<void(std::span<const char>)> check) {
    on_read_into_ = std::move(check);
  }
  std::uint64_t reads() const { return reads_.load(std::memory_order_relaxed); }
  std::uint64_t bytes_read() const { return bytes_read_.load(std::memory_order_relaxed); }
  std::uint64_t announced() const { return announced_.load(std::memory_order_relaxed); }
  std::uint64_t growth_waits() const { return growth_waits_.load(std::memory_order_relaxed); }

 private:
  std::string data_;
  std::uint64_t generation_;
  bool complete_;
  std::string name_ = "memory";
  std::function<void()> on_read_;
  std::function<void(std::span<const char>)> on_read_into_;
  // Set by the test while workers read: no limit until then.
  std::atomic<std::uint64_t> fail_from_{std::numeric_limits<std::uint64_t>::max()};
  std::atomic<std::uint64_t> cold_from_{std::numeric_limits<std::uint64_t>::max()};
  mutable std::atomic<std::uint64_t> reads_{0};  // read_at may run on several threads
  mutable std::atomic<std::uint64_t> bytes_read_{0};
  mutable std::atomic<std::uint64_t> announced_{0};
  mutable std::atomic<std::uint64_t> growth_waits_{0};
};

}  // namespace kesa::test
