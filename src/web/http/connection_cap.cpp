#include "web/http/connection_cap.hpp"

#include <algorithm>
#include <utility>

namespace kesa::web {

bool make_room(const std::vector<CappedConnection*>& live, std::size_t cap) {
  std::vector<std::pair<std::chrono::steady_clock::time_point, CappedConnection*>> waiting;
  std::size_t staying = 0;
  for (CappedConnection* connection : live) {
    const SessionStanding standing = connection->standing();
    if (standing.leaving) continue;
    ++staying;
    if (standing.waiting_since) waiting.emplace_back(*standing.waiting_since, connection);
  }
  if (staying < cap) return true;
  std::sort(waiting.begin(), waiting.end());
  for (const auto& [since, connection] : waiting) {
    if (connection->evict() && --staying < cap) return true;
  }
  return false;
}

}  // namespace kesa::web
