/*
 * Decides idle expiry in whole seconds and keeps the view map. Insertion purges idle entries and
 * evicts the least recently used before storing; lookup refreshes or removes an entry; with_entry
 * lends an entry under the lock.
 */
#include "web/session/view_store.hpp"

#include <utility>

namespace kesa::web {

bool idle_expired(WebClock::time_point last_access, WebClock::time_point now,
                  std::chrono::seconds limit) {
  if (now < last_access) return false;
  // The cast truncates: 599.9 s idle counts as 599 s, below a 600 s limit, so the entry is still
  // fresh.
  return std::chrono::duration_cast<std::chrono::seconds>(now - last_access) >= limit;
}

ViewStore::ViewStore(NowFn now) : now_(std::move(now)) {}

void ViewStore::insert(const std::string& id, CompiledViewHandle view) {
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    // Taking next before erasing keeps the loop valid, since erasing invalidates only the erased
    // iterator.
    auto next = std::next(it);
    if (idle_expired(it->second.last_access, now_(), VIEW_IDLE_LIMIT)) entries_.erase(it);
    it = next;
  }
  // Stops at 63 so the insertion brings the store back to 64: a full store of 64 fresh entries
  // loses its least recently used one.
  while (entries_.size() >= MAX_VIEWS) {
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->second.last_access < oldest->second.last_access) oldest = it;
    }
    entries_.erase(oldest);
  }
  entries_.insert_or_assign(id, ViewEntry{std::nullopt, std::move(view), now_()});
}

std::expected<CompiledViewHandle, ViewStore::Miss> ViewStore::find(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(std::string(id));
  if (it == entries_.end()) return std::unexpected(Miss::kUnknown);
  const auto now = now_();
  if (idle_expired(it->second.last_access, now, VIEW_IDLE_LIMIT)) {
    // Erased here, so a later lookup of the same id answers kUnknown.
    entries_.erase(it);
    return std::unexpected(Miss::kExpired);
  }
  it->second.last_access = now;
  return it->second.view;
}

bool ViewStore::with_entry(std::string_view id, const std::function<void(ViewEntry&)>& f) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(std::string(id));
  if (it == entries_.end()) return false;
  f(it->second);
  return true;
}

std::size_t ViewStore::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace kesa::web
