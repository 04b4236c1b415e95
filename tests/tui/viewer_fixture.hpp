// Viewers over in-memory logs for the viewer and viewer-screen tests, and a bounded wait that
// ticks a viewer until its workers have answered.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/memory_source.hpp"
#include "core/time/timefmt.hpp"
#include "mode_inputs.hpp"
#include "support/time_scale.hpp"
#include "tui/viewer.hpp"

namespace kesa::tui::test {

// Line n (1-based): level by n (every 10th ERROR, every 5th otherwise WARN, else INFO), a
// message naming the line, and the needle "needle" on the lines listed in `needles`.
inline std::string log_lines(std::uint64_t count, std::function<bool(std::uint64_t)> needle = {}) {
  std::string out;
  for (std::uint64_t n = 1; n <= count; ++n) {
    const char* level = n % 10 == 0 ? "error" : n % 5 == 0 ? "warn" : "info";
    out += fmt::format(R"({{"level":"{}","msg":"line {}{}","service":"s{}"}})", level, n,
                       needle && needle(n) ? " needle" : "", n % 3);
    out += '\n';
  }
  return out;
}

// A source that passes every call to another and counts the bytes its reads returned, on all
// threads together: a test waits for the workers to go quiet, then measures one action.
class CountingSource final : public Source {
 public:
  explicit CountingSource(SourceHandle inner) : inner_(std::move(inner)) {}
  std::uint64_t generation() const override { return inner_->generation(); }
  std::uint64_t len() const override { return inner_->len(); }
  bool is_complete() const override { return inner_->is_complete(); }
  std::expected<std::size_t, SourceError> read_at(std::uint64_t offset,
                                                  std::span<char> buffer) const override {
    auto got = inner_->read_at(offset, buffer);
    if (got) bytes_.fetch_add(*got, std::memory_order_relaxed);
    return got;
  }
  const std::string& display_name() const override { return inner_->display_name(); }
  std::optional<std::filesystem::path> path() const override { return inner_->path(); }
  SourceChange check_change() const override { return inner_->check_change(); }
  void wait_for_growth(std::uint64_t known, std::chrono::nanoseconds timeout) const override {
    inner_->wait_for_growth(known, timeout);
  }
  std::optional<std::string> error() const override { return inner_->error(); }

  std::uint64_t bytes_read() const { return bytes_.load(std::memory_order_relaxed); }
  void reset() { bytes_.store(0, std::memory_order_relaxed); }

 private:
  SourceHandle inner_;
  mutable std::atomic<std::uint64_t> bytes_{0};
};

inline cli::StartOptions start_options(ViewSpec view = {}) {
  cli::StartOptions options{TimeFormat::create("%Y-%m-%d %H:%M:%S", true).value(), std::nullopt,
                            std::move(view)};
  return options;
}

// Ticks until `done` holds. The workers answer within milliseconds; the bound is for a loaded
// sanitizer build indexing or counting tens of MB.
inline bool tick_until(Viewer& v, const std::function<bool()>& done) {
  const auto deadline =
      std::chrono::steady_clock::now() + kesa::test::scaled(std::chrono::seconds(60));
  while (std::chrono::steady_clock::now() < deadline) {
    v.tick();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Ticks until no fetch or search is outstanding and the index has finished a complete source.
inline void settle(Viewer& v) {
  ASSERT_TRUE(tick_until(v, [&] {
    const bool indexed =
        !v.source()->source->is_complete() || v.source()->index->progress().total_lines.has_value();
    return !v.fetching() && !v.pending_search() && indexed;
  }));
}

inline Viewer open_viewer(SourceHandle source, ViewSpec view = {}) {
  Viewer v = Viewer::create(std::move(source), start_options(std::move(view)));
  return v;
}

inline Viewer open_memory(std::string data, ViewSpec view = {}) {
  return open_viewer(std::make_shared<kesa::test::MemorySource>(std::move(data)), std::move(view));
}

// The physical line of the focused row; 0 without a focus.
inline std::uint64_t focused_line(Viewer& v) {
  const auto focus = v.window().focus();
  return focus ? v.line_of_offset(*focus).value_or(0) : 0;
}
inline std::uint64_t top_line(Viewer& v) {
  const auto top = v.window().top();
  return top ? v.line_of_offset(*top).value_or(0) : 0;
}

// The viewer's parts, for states that no key reaches quickly (a fetch under way, a count still
// running, a selection from another opening).
struct ViewerPeer {
  static RowWindow& window(Viewer& v) { return v.window_; }
  static Selection& selection(Viewer& v) { return v.selection_; }
  static std::optional<OwnedCount>& view_count(Viewer& v) { return v.view_count_; }
  static std::optional<OwnedCount>& selection_count(Viewer& v) { return v.selection_count_; }
  static std::uint64_t request_id(const Viewer& v) { return v.request_id_; }
  // Drops one row from the cache, so the next page reads it again.
  static void forget_row(Viewer& v, std::uint64_t offset) { v.view_.row_cache_.erase(offset); }
};

inline std::string status_text(const Viewer& v) {
  const auto& message = v.status_line().message();
  return message ? message->text : "";
}

}  // namespace kesa::tui::test
