/*
 * Implements the watch's three decisions: whether a length differs from the last one seen, whether
 * a non-final sample has aged past kResampleInterval, and the throttled change check. The check
 * reports growth only once, and it stops asking the source after the first change or failure by
 * keeping that as the problem.
 */
#include "tui/source_watch.hpp"

#include <fmt/format.h>

namespace kesa::tui {

bool SourceWatch::length_changed(std::uint64_t len) {
  if (len == last_len_) return false;
  last_len_ = len;
  return true;
}

bool SourceWatch::resample_due(ViewerClock::time_point now) const {
  return !sample_final_ && now - last_sampled_ >= kResampleInterval;
}

std::optional<SourceReport> SourceWatch::check(const Source& source, ViewerClock::time_point now) {
  if (now - last_change_check_ < kChangeCheckInterval) return std::nullopt;
  last_change_check_ = now;
  if (problem_) return std::nullopt;
  std::optional<SourceReport> report;
  const SourceChange change = source.check_change();
  if (change.kind == SourceChange::kGrew) {
    if (!grown_reported_) {
      grown_reported_ = true;
      report = SourceReport{std::string(kGrownText), false};
    }
  } else if (change.kind == SourceChange::kChanged) {
    problem_ = change.text;
    // Returns at once, so a read error on the same tick is not reported. The change text becomes
    // the problem, which stops every later check at the guard above.
    return SourceReport{fmt::format("{}: rows may be stale; press o to reopen", change.text), true};
  }
  if (auto failed = source.error()) {
    problem_ = *failed;
    report = SourceReport{*failed, true};
  }
  return report;
}

}  // namespace kesa::tui
