/*
 * Move-only permits each hold one slot of the state's scan_permits, returned on release; acquiring
 * tries once and never waits.
 */
#include "web/scan_permit.hpp"

#include "web/state.hpp"

namespace kesa::web {

ScanPermit& ScanPermit::operator=(ScanPermit&& other) noexcept {
  if (this != &other) {
    // The slot already held is returned before taking over the other's, so overwriting a permit
    // never leaks a slot.
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

ScanPermit::~ScanPermit() { release(); }

void ScanPermit::release() {
  if (state_) {
    state_->scan_permits.release();
    state_.reset();
  }
}

std::expected<ScanPermit, ApiError> acquire_scan_permit(const std::shared_ptr<WebState>& state) {
  if (!state->scan_permits.try_acquire()) {
    return std::unexpected(ApiError{"too many concurrent scans; retry", "BUSY", 429});
  }
  return ScanPermit(state);
}

}  // namespace kesa::web
