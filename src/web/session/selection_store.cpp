/*
 * Runs queued selection batches one after another on the state's pool, and keeps selection
 * sessions in a mutex-guarded map. Sessions have an idle expiry and a cap on their count, and
 * their ids come from the session's id sequence. `lookup_selection` reports a missing or expired
 * session as a 404 error.
 */
#include "web/session/selection_store.hpp"

#include <utility>

#include "web/session/state.hpp"

namespace kesa::web {

void SelectionBatchQueue::push(WebState& state, Batch batch) {
  {
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(batch));
    // A drain is already running and will take this batch; only the push that sets running_ posts
    // a drain, so batches never run in parallel.
    if (running_) return;
    running_ = true;
  }
  // shared_from_this keeps the queue alive until the posted drain ends.
  state.pool().post([self = shared_from_this()] { self->drain(); });
}

void SelectionBatchQueue::drain() {
  for (;;) {
    Batch batch;
    {
      std::lock_guard lock(mutex_);
      if (waiting_.empty()) {
        // The flag is cleared under the lock that saw the queue empty, so a later push posts a new
        // drain.
        running_ = false;
        return;
      }
      batch = std::move(waiting_.front());
      waiting_.pop_front();
    }
    // An exception from a batch is swallowed, so the remaining batches still run and running_ is
    // still reset.
    try {
      batch();
    } catch (...) {
    }
  }
}

SelectionStore::SelectionStore(NowFn now) : now_(std::move(now)) {}

bool SelectionStore::expired(const SelectionSession& session) const {
  return idle_expired(session.last_access, now_(), SELECTION_IDLE_LIMIT);
}

std::optional<std::string> SelectionStore::create(std::uint64_t generation, IdSequence& ids) {
  std::lock_guard lock(mutex_);
  // Expired sessions are purged before the cap check, so they never hold a place.
  std::erase_if(sessions_, [&](const auto& item) { return expired(item.second); });
  if (sessions_.size() >= MAX_SELECTIONS) return std::nullopt;
  std::string id = "sel" + std::to_string(ids.take());
  auto [it, inserted] =
      sessions_.try_emplace(id, SelectionSession{Selection(generation), now_(), {}});
  // An id already in the map is overwritten with a fresh session.
  if (!inserted) it->second = SelectionSession{Selection(generation), now_(), {}};
  return id;
}

std::optional<Selection> SelectionStore::find(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(std::string(id));
  // An expired session is reported as absent, but it stays in the map until the next create purges
  // it.
  if (it == sessions_.end() || expired(it->second)) return std::nullopt;
  it->second.last_access = now_();
  // A clone is handed out, so the caller cannot change the stored selection through it.
  return it->second.selection.clone();
}

bool SelectionStore::with_session(std::string_view id, bool refresh,
                                  const std::function<void(SelectionSession&)>& f) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(std::string(id));
  if (it == sessions_.end()) return false;
  // This path does not check expiry; `refresh` decides whether the call counts as an access.
  if (refresh) it->second.last_access = now_();
  f(it->second);
  return true;
}

std::size_t SelectionStore::size() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

namespace {

ApiError unknown_selection() {
  return ApiError{404, "UNKNOWN_SELECTION", "unknown or expired selection"};
}

}  // namespace

std::expected<Selection, ApiError> lookup_selection(WebState& state, std::string_view id) {
  std::optional<Selection> selection = state.selections().find(id);
  if (!selection) return std::unexpected(unknown_selection());
  return std::move(*selection);
}

}  // namespace kesa::web
