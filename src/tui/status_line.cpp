/*
 * Decides whether the status message shows, and clears it. Errors never expire; information
 * messages expire kInfoMessageLifetime after their stamp.
 */
#include "tui/status_line.hpp"

namespace kesa::tui {

bool StatusLine::visible(ViewerClock::time_point now) const {
  if (!message_) return false;
  if (message_->is_error) return true;
  const auto elapsed =
      now > message_->set_at ? now - message_->set_at : ViewerClock::duration::zero();
  // Elapsed time is truncated to whole seconds, so a message 5.9 s old counts as 5 and shows,
  // while one 6.2 s old counts as 6 and has expired.
  return std::chrono::duration_cast<std::chrono::seconds>(elapsed) < kInfoMessageLifetime;
}

bool StatusLine::dismiss() {
  const bool had = message_.has_value();
  message_.reset();
  return had;
}

}  // namespace kesa::tui
