// The bytes of whole answers that connections hold until their clients have read them. A client
// that asks for a large answer and does not read keeps it in the server's memory for as long as
// the write time-out allows; together such answers stay within a limit, so the memory those
// clients cost is bounded however many there are. Small answers always go, and so does one answer
// when nothing else is held.
//
// An answer beyond the limit waits for room where it may (`take_waiting`, on a thread that builds
// answers, never on an I/O worker) for as long as the answers held are being read: clients that
// read their answers free their holds as fast as they read, so a client that reads is not refused
// for the others' answers in progress. Only once the held answers stop moving (their clients have
// stopped reading) is it refused (429 BUSY). What waits is held by the thread that built it, so
// the answers outside the limit are at most one per such thread.
//
// `take`, `take_waiting`, `wrote` and the release of a hold may come from any thread; the budget
// outlives its holds.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

namespace kesa::web {

// How a waiting answer tells that the held ones are read: at least `moving` bytes of them are
// written within each `look` (or one is released); it waits no longer than `longest` in all.
struct AnswerPatience {
  std::chrono::milliseconds look = std::chrono::seconds(1);
  std::size_t moving = std::size_t{1} << 20;
  std::chrono::milliseconds longest = std::chrono::seconds(30);
};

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
    // Whether it holds bytes of a budget (and has not been released).
    bool holds() const { return budget_ != nullptr; }

   private:
    friend class AnswerBudget;
    Hold(AnswerBudget* budget, std::size_t bytes) : budget_(budget), bytes_(bytes) {}
    AnswerBudget* budget_ = nullptr;
    std::size_t bytes_ = 0;
  };

  // `limit`: the most held together; `always`: an answer of at most this many bytes always goes.
  AnswerBudget(std::size_t limit, std::size_t always, AnswerPatience patience = {})
      : limit_(limit), always_(always), patience_(patience) {}
  AnswerBudget(const AnswerBudget&) = delete;
  AnswerBudget& operator=(const AnswerBudget&) = delete;

  // A hold of `bytes` when they fit: the total held stays within the limit, nothing else is
  // held, or they are at most `always`; none otherwise.
  std::optional<Hold> take(std::size_t bytes);
  // As `take`, but when they do not fit, waits on the calling thread for room while the held
  // answers are being written (`AnswerPatience`); none once they stop, or once `gone` is set.
  std::optional<Hold> take_waiting(std::size_t bytes, const std::atomic<bool>& gone);
  // Bytes of held answers have been written to their clients.
  void wrote(std::size_t bytes) { written_.fetch_add(bytes, std::memory_order_relaxed); }
  std::size_t held() const;

 private:
  bool fits(std::size_t bytes) const;  // under the mutex

  const std::size_t limit_, always_;
  const AnswerPatience patience_;
  mutable std::mutex mutex_;  // guards what follows
  std::condition_variable released_;
  std::size_t held_ = 0;
  std::uint64_t releases_ = 0;
  std::atomic<std::uint64_t> written_{0};
};

}  // namespace kesa::web
