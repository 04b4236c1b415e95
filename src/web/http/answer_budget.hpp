// The bytes of whole answers that connections hold until their clients have read them. A client
// that asks for a large answer and does not read keeps it in the server's memory for as long as
// the write time-out allows; together such answers stay within a limit, and an answer beyond it
// is refused (429 BUSY) instead of held, so the memory those clients cost is bounded however many
// there are. Small answers always go, and so does one answer when nothing else is held, so a
// client that reads is never refused for its own answer's size.
//
// `take` and the release of a hold may come from any thread; the budget outlives its holds.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>

namespace kesa::web {

class AnswerBudget {
 public:
  // Bytes held until released; moves, does not copy.
  class Hold {
   public:
    Hold() = default;
    ~Hold() { release(); }
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&& other) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    void release();

   private:
    friend class AnswerBudget;
    Hold(AnswerBudget* budget, std::size_t bytes) : budget_(budget), bytes_(bytes) {}
    AnswerBudget* budget_ = nullptr;
    std::size_t bytes_ = 0;
  };

  // `limit`: the most held together; `always`: an answer of at most this many bytes always goes.
  AnswerBudget(std::size_t limit, std::size_t always) : limit_(limit), always_(always) {}
  AnswerBudget(const AnswerBudget&) = delete;
  AnswerBudget& operator=(const AnswerBudget&) = delete;

  // A hold of `bytes` when they fit: the total held stays within the limit, nothing else is
  // held, or they are at most `always`; none otherwise.
  std::optional<Hold> take(std::size_t bytes);
  std::size_t held() const { return held_.load(); }

 private:
  const std::size_t limit_, always_;
  std::atomic<std::size_t> held_{0};
};

}  // namespace kesa::web
