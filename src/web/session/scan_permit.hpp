// The scan permits: at most four row-page and match scans run at once; a fifth request is
// refused at once (429 BUSY), never queued. A `ScanPermit` is a slot of `WebState::scans` (a
// `RunLimit`): move-only, given back when destroyed, keeping the state alive until then.
// Handlers move it into their blocking job, so the slot is freed when the scan has ended, not
// when the client goes away. `run_scan` is that whole pattern for a scanning handler.
//
// Any thread; taking a permit never waits.
#pragma once

#include <expected>
#include <functional>
#include <memory>

#include "web/http/api_error.hpp"
#include "web/http/http.hpp"
#include "web/session/run_limit.hpp"

namespace kesa::web {

class WebState;

using ScanPermit = RunSlot;

// One non-waiting attempt on the state's permits, or 429 BUSY "too many concurrent scans; retry".
std::expected<ScanPermit, ApiError> acquire_scan_permit(const std::shared_ptr<WebState>& state);

// Takes a permit without waiting and runs `job` on the state's blocking pool holding it
// (`run_blocking`: dropped unrun once `gone` is set); the permit goes back when the job has ended
// (or is dropped unrun), before its answer is sent, and never earlier, whatever the client does.
// With none free, answers 429 BUSY at once and `job` is never run.
void run_scan(const std::shared_ptr<WebState>& state, ClientGone gone, Respond respond,
              std::function<HttpResponse()> job);

}  // namespace kesa::web
