/*
 * Implements the move-only slot and its lock-free take: a compare-exchange loop raises the count
 * only while it is below the limit, and each slot lowers it once.
 */
#include "web/session/run_limit.hpp"

#include <utility>

namespace kesa::web {

RunSlot::RunSlot(RunSlot&& other) noexcept
    : owner_(std::move(other.owner_)), limit_(std::exchange(other.limit_, nullptr)) {}

RunSlot& RunSlot::operator=(RunSlot&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::move(other.owner_);
    limit_ = std::exchange(other.limit_, nullptr);
  }
  return *this;
}

RunSlot::~RunSlot() { release(); }

void RunSlot::release() {
  // exchange clears the pointer first, so a second release, or the destructor after a release,
  // gives nothing back.
  if (RunLimit* limit = std::exchange(limit_, nullptr)) limit->give_back();
  // The owner goes after the count, as it may own the limit.
  owner_.reset();
}

std::optional<RunSlot> RunLimit::try_take(std::shared_ptr<const void> owner) {
  std::uint64_t taken = taken_.load(std::memory_order_acquire);
  do {
    // A failed exchange reloads `taken` with the current count, and the limit is checked again
    // before each retry.
    if (taken >= limit_) return std::nullopt;
  } while (!taken_.compare_exchange_weak(taken, taken + 1, std::memory_order_acq_rel,
                                         std::memory_order_acquire));
  return RunSlot(std::move(owner), this);
}

}  // namespace kesa::web
