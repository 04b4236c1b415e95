// Copy: POST .../copy answers the original lines of a scope (one record, a view's rows or a
// selection's records) as JSON Lines text, at most 10 MiB, for the browser's clipboard. The scope
// is fixed on the request's thread (`resolve_scope`); the text is built by a blocking job that
// holds no lock of the state and takes no scan permit; it stops when its client has gone.
#pragma once

#include <atomic>
#include <expected>
#include <string>

#include "core/export/copy_text.hpp"
#include "core/export/export.hpp"
#include "web/http/api_error.hpp"

namespace kesa::web {

class WebState;

// The copy text of `request` (413 COPY_TOO_LARGE past 10 MiB, 500 IO for any other failure,
// `cancel` set among them).
std::expected<CopyOutput, ApiError> copy_job(const JobRequest& request, const WebState& state,
                                             const std::atomic<bool>& cancel);

// {"text":...,"records":N,"lossy":B}
std::string copy_json(const CopyOutput& output);

}  // namespace kesa::web
