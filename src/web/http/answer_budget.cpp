/*
 * Implements admission and release for the answer budget. `take` and `take_waiting` add bytes to
 * `held_` under the mutex when `fits` allows. The returned `Hold` subtracts those bytes when
 * released or destroyed and wakes any waiters. Moving a hold transfers its bytes and leaves the
 * source empty, so each byte count is released once.
 */
#include "web/http/answer_budget.hpp"

#include <utility>

namespace kesa::web {

AnswerBudget::Hold::Hold(Hold&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

AnswerBudget::Hold& AnswerBudget::Hold::operator=(Hold&& other) noexcept {
  // Without the self-check, a self-move would release its own bytes and then keep a stale count.
  if (this != &other) {
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

// Bumping `releases_` lets a waiter count a release as progress. Calling this again after the
// first time does nothing.
void AnswerBudget::Hold::release() {
  if (budget_ != nullptr) {
    {
      std::lock_guard lock(budget_->mutex_);
      budget_->held_ -= bytes_;
      ++budget_->releases_;
    }
    budget_->released_.notify_all();
  }
  budget_ = nullptr;
  bytes_ = 0;
}

bool AnswerBudget::fits(std::size_t bytes) const {
  // `held_ <= limit_ - bytes` avoids overflowing `held_ + bytes`, and `bytes <= limit_` is checked
  // first so the subtraction cannot wrap. Example: with limit 100 and 60 held, 40 fits but 41 does
  // not, unless 41 is at most `always_`.
  return bytes <= always_ || held_ == 0 || (bytes <= limit_ && held_ <= limit_ - bytes);
}

std::optional<AnswerBudget::Hold> AnswerBudget::take(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  if (!fits(bytes)) return std::nullopt;
  held_ += bytes;
  return Hold(this, bytes);
}

std::optional<AnswerBudget::Hold> AnswerBudget::take_waiting(std::size_t bytes,
                                                             const std::atomic<bool>& gone) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point give_up = Clock::now() + patience_.longest;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (fits(bytes)) {
      held_ += bytes;
      return Hold(this, bytes);
    }
    if (gone.load() || Clock::now() >= give_up) return std::nullopt;
    // Progress counters are snapshotted before each wait. If no release occurred and fewer than
    // `moving` bytes were written during one `look`, the request is refused; otherwise the loop
    // tries again.
    const std::uint64_t written = written_.load(std::memory_order_relaxed);
    const std::uint64_t releases = releases_;
    if (released_.wait_for(lock, patience_.look, [&] { return fits(bytes); })) continue;
    const bool moving = releases_ != releases ||
                        written_.load(std::memory_order_relaxed) - written >= patience_.moving;
    if (!moving) return std::nullopt;
  }
}

std::size_t AnswerBudget::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

}  // namespace kesa::web
