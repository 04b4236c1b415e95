// The scan permits: at most four row-page and match scans run at once; a fifth request is
// refused at once (429 BUSY), never queued. A `ScanPermit` is a move-only token that gives its
// slot of `WebState::scan_permits` back when destroyed and keeps the state alive until then;
// handlers move it into their blocking job, so the slot is freed when the scan has ended, not
// when the client goes away.
//
// Any thread; taking a permit never waits.
#pragma once

#include <expected>
#include <memory>

#include "web/api_error.hpp"

namespace kesa::web {

struct WebState;

class ScanPermit {
 public:
  ScanPermit(ScanPermit&&) noexcept = default;
  ScanPermit& operator=(ScanPermit&&) noexcept;
  ScanPermit(const ScanPermit&) = delete;
  ~ScanPermit();

 private:
  friend std::expected<ScanPermit, ApiError> acquire_scan_permit(
      const std::shared_ptr<WebState>& state);
  explicit ScanPermit(std::shared_ptr<WebState> state) : state_(std::move(state)) {}
  void release();
  std::shared_ptr<WebState> state_;  // null once released or moved from
};

// One non-waiting attempt on the state's permits, or 429 BUSY "too many concurrent scans; retry".
std::expected<ScanPermit, ApiError> acquire_scan_permit(const std::shared_ptr<WebState>& state);

}  // namespace kesa::web
