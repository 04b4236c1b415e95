// Counting a view: GET .../views/{id}/count answers how many rows the view shows so far and
// whether that number is final. "all" reads the line index's counters; a stored view gets one
// "kesa-count" thread, started by its first count request and kept in its `ViewEntry` (stopped
// when the entry leaves the store). A request only copies the progress, so polling is cheap and
// the I/O thread never scans.
#pragma once

#include <cstdint>
#include <string>

#include "core/source/line_index.hpp"
#include "core/workers/count_worker.hpp"

namespace kesa::web {

// {"visible":N,"complete":B}
std::string count_json(std::uint64_t visible, bool complete);

// The answer body for "all" from the index's progress.
std::string all_count_json(const IndexProgress& progress);

}  // namespace kesa::web
