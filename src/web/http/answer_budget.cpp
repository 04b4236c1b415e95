#include "web/http/answer_budget.hpp"

#include <utility>

namespace kesa::web {

AnswerBudget::Hold::Hold(Hold&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

AnswerBudget::Hold& AnswerBudget::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void AnswerBudget::Hold::release() {
  if (budget_ != nullptr) budget_->held_.fetch_sub(bytes_);
  budget_ = nullptr;
  bytes_ = 0;
}

std::optional<AnswerBudget::Hold> AnswerBudget::take(std::size_t bytes) {
  std::size_t held = held_.load();
  for (;;) {
    const bool fits = bytes <= always_ || held == 0 || (bytes <= limit_ && held <= limit_ - bytes);
    if (!fits) return std::nullopt;
    if (held_.compare_exchange_weak(held, held + bytes)) return Hold(this, bytes);
  }
}

}  // namespace kesa::web
