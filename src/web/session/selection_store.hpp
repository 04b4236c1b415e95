// Selection sessions, by selection id ("sel" + number): one browser page's selection kept on the
// server, with idle expiry, at most 8 sessions, and the queue of action batches of each.
//
// `SelectionStore` owns the sessions behind one mutex. Blocking jobs never work on a session:
// `find` hands out an independent copy of its `Selection`. Changes (the selection actions) run
// under the lock through `with_session`, one batch after another. A session owns its count:
// replacing the count, or removing the session (purge, re-creation, the store's end), stops
// the count thread. Lock order: the store's mutex before a count's progress mutex. Any thread;
// every call is short. The clock is injectable for tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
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
#include "web/session/run_limit.hpp"
#include "web/session/view_store.hpp"

namespace kesa::web {

inline constexpr std::size_t MAX_SELECTIONS = 8;
inline constexpr std::chrono::seconds SELECTION_IDLE_LIMIT{600};

// The batches of one session waiting to run, in arrival order. `push` runs `batch` on the
// state's blocking pool after every batch pushed before it has finished; at most one batch of a
// queue runs at a time. A batch that never runs (the pool dropped it) is destroyed unrun, which
// its owner must answer for.
class SelectionBatchQueue : public std::enable_shared_from_this<SelectionBatchQueue> {
 public:
  using Batch = std::function<void()>;
  void push(WebState& state, Batch batch);

 private:
  void drain();

  std::mutex mutex_;
  std::deque<Batch> waiting_;
  bool running_ = false;
};

struct SelectionSession {
  Selection selection;
  WebClock::time_point last_access;
  std::optional<OwnedCount> count;  // runs while the selection has ranges or snapshots
  std::shared_ptr<SelectionBatchQueue> batches = nullptr;  // made by the first batch of actions
};

class SelectionStore {
 public:
  explicit SelectionStore(NowFn now = [] { return WebClock::now(); });
  SelectionStore(const SelectionStore&) = delete;
  SelectionStore& operator=(const SelectionStore&) = delete;

  // Purges expired sessions; with 8 or more left, false (nothing else changes). Otherwise takes
  // an id number from `ids`, stores an empty selection of `generation`
  // and gives the id.
  std::optional<std::string> create(std::uint64_t generation, IdSequence& ids);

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
