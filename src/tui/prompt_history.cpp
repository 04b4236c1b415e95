/*
 * Keeps searched texts and an index that Up and Down move, clamped at both ends.
 */
#include "tui/prompt_history.hpp"

#include <algorithm>

namespace kesa::tui {

void PromptHistory::record(std::string_view text) {
  if (text.empty() || (!entries_.empty() && entries_.back() == text)) return;
  entries_.emplace_back(text);
}

const std::string* PromptHistory::older() {
  if (entries_.empty()) return nullptr;
  if (!browsing_) {
    // The first Up shows the newest entry.
    index_ = entries_.size() - 1;
  } else if (index_ > 0) {
    --index_;
  }
  browsing_ = true;
  return &entries_[index_];
}

const std::string* PromptHistory::newer() {
  if (!browsing_ || entries_.empty()) return nullptr;
  // Down from the newest entry stays on it rather than ending the browsing.
  index_ = std::min(index_ + 1, entries_.size() - 1);
  return &entries_[index_];
}

}  // namespace kesa::tui
