// What the viewer keeps of the opened source between ticks: the length it last saw, when it
// last asked the source whether the file changed under it and what it already reported, and
// when it last sampled and whether that sample was final.
//
// The watch decides; the `Viewer` acts (refills the row window, re-samples, shows the report).
// A growing file is reported once ("file has grown; ..."); a truncated, modified or unreadable
// one once as an error, after which the source is not asked again (its problem stays known).
// Interface thread only; the source is asked through its thread-safe operations.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/source/source.hpp"
#include "tui/status_line.hpp"

namespace kesa::tui {

// How often the source is asked whether it changed, and how often a growing sample is redone.
inline constexpr std::chrono::seconds kChangeCheckInterval{2};
inline constexpr std::chrono::milliseconds kResampleInterval{500};

inline constexpr std::string_view kGrownText =
    "file has grown; this view is a snapshot (press o to reopen)";

// A message a change check asks the viewer to show.
struct SourceReport {
  std::string text;
  bool is_error = false;
  bool operator==(const SourceReport&) const = default;
};

class SourceWatch {
 public:
  SourceWatch() = default;
  SourceWatch(ViewerClock::time_point now, std::uint64_t len)
      : last_change_check_(now), last_sampled_(now), last_len_(len) {}

  // Whether the source's length differs from the one last seen; remembers `len`.
  bool length_changed(std::uint64_t len);
  std::uint64_t last_len() const { return last_len_; }

  // Whether a sample is due: the last one was not final and is older than kResampleInterval.
  bool resample_due(ViewerClock::time_point now) const;
  // A sample was started at `now` (due or not, successful or not).
  void sampling(ViewerClock::time_point now) { last_sampled_ = now; }
  // A sample succeeded; `final` once it will not change unless the source does.
  void sampled(bool final) { sample_final_ = final; }
  bool sample_final() const { return sample_final_; }

  // At most once per kChangeCheckInterval and while no problem is known: asks `source` whether
  // it changed and whether it failed, and answers what to show (the last word when both).
  std::optional<SourceReport> check(const Source& source, ViewerClock::time_point now);
  // Why rows may be stale ("file was truncated", a read error); none while the source is fine.
  const std::optional<std::string>& problem() const { return problem_; }

  // Restarts both timers at `now` (a clock replaced in tests).
  void restart(ViewerClock::time_point now) { last_change_check_ = last_sampled_ = now; }

 private:
  ViewerClock::time_point last_change_check_;
  ViewerClock::time_point last_sampled_;
  std::uint64_t last_len_ = 0;
  bool sample_final_ = false;
  bool grown_reported_ = false;
  std::optional<std::string> problem_;
};

}  // namespace kesa::tui
