/*
 * Counts closes until a give-back is due, and lets at most one pause run until pause_ended clears
 * it.
 */
#include "web/http/give_back.hpp"

namespace kesa::web {

bool GiveBackSchedule::closed(std::size_t open) {
  ++closed_;
  if (open > 0 && closed_ < after_closed_) return false;
  closed_ = 0;
  return true;
}

bool GiveBackSchedule::start_pause() {
  if (pausing_) return false;
  pausing_ = true;
  return true;
}

}  // namespace kesa::web
