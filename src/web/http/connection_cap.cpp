/*
 * Counts the connections not leaving; at the cap, evicts waiting ones in sorted order until one
 * more fits or none remain.
 */
#include "web/http/connection_cap.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

namespace kesa::web {

bool make_room(const std::vector<CappedConnection*>& live, std::size_t cap) {
  using Since = std::chrono::steady_clock::time_point;
  std::vector<std::tuple<bool, Since, CappedConnection*>> waiting;
  std::size_t staying = 0;
  for (CappedConnection* connection : live) {
    const SessionStanding standing = connection->standing();
    if (standing.leaving) continue;
    ++staying;
    if (standing.waiting_since) {
      waiting.emplace_back(standing.passed_guard, *standing.waiting_since, connection);
    }
  }
  if (staying < cap) return true;
  // Tuples sort by passed_guard first, so false (never passed) comes before true, then by the
  // earliest waiting_since.
  std::sort(waiting.begin(), waiting.end());
  for (const auto& [passed_guard, since, connection] : waiting) {
    if (connection->evict() && --staying < cap) return true;
  }
  return false;
}

}  // namespace kesa::web
