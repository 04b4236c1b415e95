// Viewers over in-memory logs for the viewer and viewer-screen tests, and a bounded wait that
// ticks a viewer until its workers have answered.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/memory_source.hpp"
#include "core/timefmt.hpp"
#include "modes.hpp"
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

inline cli::StartOptions start_options(ViewSpec view = {}) {
  cli::StartOptions options{TimeFormat::create("%Y-%m-%d %H:%M:%S", true).value(), std::nullopt,
                            std::move(view)};
  return options;
}

// Ticks until `done` holds (at most 10 s; the workers answer within milliseconds).
inline bool tick_until(Viewer& v, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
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
    const bool indexed = !v.source->source->is_complete() ||
                         v.source->index->progress().total_lines.has_value();
    return !v.fetching() && !v.pending_search && indexed;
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
  return v.focus ? v.line_of_offset(*v.focus).value_or(0) : 0;
}
inline std::uint64_t top_line(Viewer& v) { return v.top ? v.line_of_offset(*v.top).value_or(0) : 0; }

inline std::string status_text(const Viewer& v) { return v.status ? v.status->text : ""; }

}  // namespace kesa::tui::test
