// The search prompt's history: the texts searched for, oldest first, and where Up and Down are
// while the user steps through them in an open prompt.
//
// A text is kept once in a row (searching the same text again adds nothing) and an empty one
// never. Up starts at the newest text and goes back to the oldest, where it stays; Down goes
// forward again and stays at the newest; neither goes past an end, and Down does nothing before
// an Up. Closing the prompt ends the browsing, so the next prompt's Up starts at the newest again.
//
// A plain value owned by the `App`; interface thread only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kesa::tui {

class PromptHistory {
 public:
  // Keeps a text just searched for.
  void record(std::string_view text);
  // Up: the text to show, or null when there is none to step to (no history).
  const std::string* older();
  // Down: the text to show, or null while not browsing.
  const std::string* newer();
  // The prompt closed.
  void stop_browsing() { browsing_ = false; }

  const std::vector<std::string>& entries() const { return entries_; }
  bool browsing() const { return browsing_; }

 private:
  std::vector<std::string> entries_;  // oldest first
  bool browsing_ = false;
  std::size_t index_ = 0;  // the entry shown while browsing
};

}  // namespace kesa::tui
