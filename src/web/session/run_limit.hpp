// The session's counters: `RunLimit`, a cap on how many jobs of one kind run at once (scans,
// export downloads), taken as `RunSlot`s that give themselves back; and `IdSequence`, the one
// number sequence that views and selection sessions draw their ids from.
//
// Any thread; both are lock-free atomics. Taking a slot never waits: with none free the caller
// is refused at once, never queued. A slot keeps the state that owns its limit alive, so a job
// that holds one may outlive the request and the server's own handle.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace kesa::web {

class RunLimit;

// One taken place of a `RunLimit`, given back exactly once: when destroyed or `release`d,
// whichever comes first. Move-only; a moved-from slot gives nothing back.
class RunSlot {
 public:
  RunSlot(RunSlot&& other) noexcept;
  RunSlot& operator=(RunSlot&& other) noexcept;
  RunSlot(const RunSlot&) = delete;
  RunSlot& operator=(const RunSlot&) = delete;
  ~RunSlot();

  void release();

 private:
  friend class RunLimit;
  RunSlot(std::shared_ptr<const void> owner, RunLimit* limit)
      : owner_(std::move(owner)), limit_(limit) {}
  std::shared_ptr<const void> owner_;
  RunLimit* limit_;  // null once given back or moved from
};

class RunLimit {
 public:
  explicit RunLimit(std::uint64_t limit) : limit_(limit) {}
  RunLimit(const RunLimit&) = delete;
  RunLimit& operator=(const RunLimit&) = delete;

  // A slot when fewer than the limit are taken, else none; never waits and never over-admits,
  // however many threads ask at once. `owner` (the state this limit lives in) is kept alive by
  // the slot.
  std::optional<RunSlot> try_take(std::shared_ptr<const void> owner);
  // How many slots are out now (a snapshot).
  std::uint64_t taken() const { return taken_.load(std::memory_order_acquire); }

 private:
  friend class RunSlot;
  void give_back() { taken_.fetch_sub(1, std::memory_order_acq_rel); }
  const std::uint64_t limit_;
  std::atomic<std::uint64_t> taken_{0};
};

class IdSequence {
 public:
  // The next number, unique for the sequence's life whatever thread takes it; the first is 1.
  std::uint64_t take() { return next_.fetch_add(1, std::memory_order_relaxed) + 1; }

 private:
  std::atomic<std::uint64_t> next_{0};
};

}  // namespace kesa::web
