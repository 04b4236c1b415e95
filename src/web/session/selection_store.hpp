// Selection sessions, by selection id ("sel" + number): one browser page's selection kept on the
// server, with idle expiry, at most 8 sessions, and the status the page polls.
//
// `SelectionStore` owns the sessions behind one mutex. Blocking jobs never work on a session:
// `find` hands out an independent copy of its `Selection`. Changes (the selection actions) run
// under the lock through `with_session`, one batch after another. Removing a session stops its
// count thread. Lock order: the store's mutex before a count's progress mutex. Any thread; every
// call is short. The clock is injectable for tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/export/selection.hpp"
#include "core/workers/count_worker.hpp"
#include "web/http/api_error.hpp"
#include "web/session/view_store.hpp"

namespace kesa::web {

inline constexpr std::size_t MAX_SELECTIONS = 8;
inline constexpr std::chrono::seconds SELECTION_IDLE_LIMIT{600};

// Batches of selection actions of one session waiting or running, applied one after another
// (web/api_selection_actions.hpp).
class SelectionBatchQueue;

struct SelectionSession {
  Selection selection;
  WebClock::time_point last_access;
  std::optional<CountHandle> count;  // runs while the selection has ranges or snapshots
  std::shared_ptr<SelectionBatchQueue> batches = nullptr;  // made by the first batch of actions
};

// {"count":N,"complete":B,"empty":B} of the session; the caller holds the store's lock (it reads
// the count's progress under its own lock inside).
std::string selection_status_json(const SelectionSession& session);

class SelectionStore {
 public:
  explicit SelectionStore(NowFn now = [] { return WebClock::now(); });
  ~SelectionStore();
  SelectionStore(const SelectionStore&) = delete;
  SelectionStore& operator=(const SelectionStore&) = delete;

  // Purges expired sessions; with 8 or more left, false (nothing else changes). Otherwise takes
  // an id from `next_id` (the value after adding 1), stores an empty selection of `generation`
  // and gives the id.
  std::optional<std::string> create(std::uint64_t generation, std::atomic<std::uint64_t>& next_id);

  // A copy of the session's selection, its idle time refreshed; none when unknown or expired
  // (an expired session stays until a creation purges it).
  std::optional<Selection> find(std::string_view id);

  // Runs `f(SelectionSession&)` under the lock when `id` is stored, refreshing its idle time
  // first when `refresh` (no expiry test); false when it is not stored.
  bool with_session(std::string_view id, bool refresh,
                    const std::function<void(SelectionSession&)>& f);

  // Whether the session has been idle too long for everything but its status.
  bool expired(const SelectionSession& session) const;
  WebClock::time_point now() const { return now_(); }

  std::size_t size() const;

 private:
  NowFn now_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, SelectionSession> sessions_;
};

// The selection a request names (404 UNKNOWN_SELECTION "unknown or expired selection").
std::expected<Selection, ApiError> lookup_selection(WebState& state, std::string_view id);

}  // namespace kesa::web
