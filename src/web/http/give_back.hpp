// When browser mode gives the memory its connections freed back to the system: a pause after
// the last connection has closed, or after a number of closes since it last did (a page may keep
// its own connections open while others come and go), at most once per pause. Giving it back
// leaves the next answer a cold heap (a 1 GB download took 12% longer when the pause was 1 s and
// downloads followed each other), so the pause outlasts the gaps between one client's requests.
//
// `GiveBackSchedule` is the decision alone, without a clock: the listener tells it of each close
// (under its lock of the connections) and of the pause's start and end (on its strand), and runs
// the give-back when the pause ends. Not thread-safe on its own.
#pragma once

#include <cstddef>

namespace kesa::web {

class GiveBackSchedule {
 public:
  explicit GiveBackSchedule(std::size_t after_closed) : after_closed_(after_closed) {}

  // A connection closed and `open` are left: whether a give-back is due (a pause is to start
  // unless one runs already). Counts the closes since the last one that was due.
  bool closed(std::size_t open);
  // Whether a pause starts now: none runs already.
  bool start_pause();
  // The pause is over (the give-back runs now); the next due one starts another.
  void pause_ended() { pausing_ = false; }

 private:
  const std::size_t after_closed_;
  std::size_t closed_ = 0;
  bool pausing_ = false;
};

}  // namespace kesa::web
