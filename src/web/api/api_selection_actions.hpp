// Selection sessions through the API: POST .../selections opens one, GET .../selections/{id}
// gives its status, and POST .../selections/{id}/actions changes it by one batch of actions
// (mark, unmark, range, select_view, clear), applied in order to a copy of the session's
// selection on a blocking job; the result replaces the selection only when every action
// succeeded, and a selection with ranges or snapshots gets a fresh background count.
//
// Batches of one session are applied one after another in the order they arrived: each session
// has a `SelectionBatchQueue`, and a batch takes its copy of the selection only when the one
// before it has been stored, so no batch's changes are lost to another running at the same time.
// Batches of different sessions run in parallel. The queue locks itself; the session store's
// lock is taken only to find the queue, to copy the selection and to store the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/export/selection.hpp"
#include "core/scan/scan.hpp"
#include "web/api/selection_request_json.hpp"
#include "web/http/api_error.hpp"
#include "web/http/http.hpp"
#include "web/session/selection_store.hpp"

namespace kesa::web {

class WebState;

inline constexpr std::size_t MAX_BATCH_WEIGHT = 1000;

// Whether a batch is too large: a weight (ids of mark and unmark, 1 for the other actions) or a
// number of actions above MAX_BATCH_WEIGHT.
bool batch_too_large(const std::vector<Action>& actions);

// A record named by a mark or unmark id: its line as read (at most the record cap), its offset
// and whether it was cut.
struct MarkLine {
  std::string bytes;
  std::uint64_t offset = 0;
  bool oversized = false;

  ScanLine scan_line() const { return ScanLine(bytes, offset, oversized); }
};

// {"count":N,"complete":B,"empty":B} of the session; the caller holds the store's lock (it reads
// the count's progress under its own lock inside).
std::string selection_status_json(const SelectionSession& session);

std::expected<MarkLine, ApiError> resolve_mark_id(const WebState& state, std::string_view id);

// Applies `actions` in order to `selection`; the first failure ends the batch and is returned
// (the caller then drops the selection).
std::expected<Selection, ApiError> apply_selection_actions_job(Selection selection,
                                                               std::vector<Action> actions,
                                                               WebState& state);

}  // namespace kesa::web
