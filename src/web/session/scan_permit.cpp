#include "web/session/scan_permit.hpp"

#include "web/session/state.hpp"

namespace kesa::web {

std::expected<ScanPermit, ApiError> acquire_scan_permit(const std::shared_ptr<WebState>& state) {
  std::optional<ScanPermit> permit = state->scans().try_take(state);
  if (!permit) return std::unexpected(busy());
  return std::move(*permit);
}

void run_scan(const std::shared_ptr<WebState>& state, ClientGone gone, Respond respond,
              std::function<HttpResponse()> job) {
  auto permit = acquire_scan_permit(state);
  if (!permit) {
    respond_error(respond, permit.error());
    return;
  }
  // Shared, as a blocking job is copyable; the job is its only holder, so the slot is freed when
  // the job is destroyed: after it ran, or unrun with the pool.
  auto held = std::make_shared<ScanPermit>(std::move(*permit));
  run_blocking(*state, std::move(gone), std::move(respond),
               [held = std::move(held), job = std::move(job)] { return job(); });
}

}  // namespace kesa::web
