// Views created by the browser, by view id ("v" + number), with their idle expiry and the
// least-recently-used eviction that keeps the store at 64 entries, plus the built-in view "all".
//
// `ViewStore` owns its entries behind one mutex; it hands out shared handles of the immutable
// compiled views, never references into the map. An entry owns its count: removing or replacing
// it (expiry, purge, eviction, the store's end) stops the count thread. Lock order: the store's
// mutex before a count's progress mutex; the schema lock is never held with it. Any thread may call
// it; every call is short and does no I/O. The clock is injectable so that tests move time instead
// of sleeping.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/view/view.hpp"
#include "core/workers/count_worker.hpp"
#include "web/http/api_error.hpp"

namespace kesa::web {

class WebState;

using WebClock = std::chrono::steady_clock;
using NowFn = std::function<WebClock::time_point()>;

inline constexpr std::size_t MAX_VIEWS = 64;
inline constexpr std::chrono::seconds VIEW_IDLE_LIMIT{600};

// Whether an entry last touched at `last_access` has been idle for `limit` or more (in whole
// seconds); a clock reading before `last_access` counts as fresh.
bool idle_expired(WebClock::time_point last_access, WebClock::time_point now,
                  std::chrono::seconds limit);

struct ViewEntry {
  std::optional<OwnedCount> count;  // started by the first count request
  CompiledViewHandle view;
  WebClock::time_point last_access;
};

class ViewStore {
 public:
  explicit ViewStore(NowFn now = [] { return WebClock::now(); });
  ViewStore(const ViewStore&) = delete;
  ViewStore& operator=(const ViewStore&) = delete;

  // Purges idle entries, evicts the least recently used while 64 or more remain, and stores the
  // view under `id`.
  void insert(const std::string& id, CompiledViewHandle view);

  enum class Miss : std::uint8_t { kUnknown, kExpired };
  // The view under exactly `id`, its idle time refreshed; an expired entry is removed and
  // answered kExpired once.
  std::expected<CompiledViewHandle, Miss> find(std::string_view id);

  // Runs `f(ViewEntry&)` under the store's lock when `id` is stored (no expiry test, no
  // refresh); false when it is not. `f` must be short and must not call back into the store.
  bool with_entry(std::string_view id, const std::function<void(ViewEntry&)>& f);

  std::size_t size() const;

 private:
  NowFn now_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, ViewEntry> entries_;
};

// The compiled view a request names: "all" compiled afresh against the current schema, or a
// stored view (404 UNKNOWN_VIEW, 404 VIEW_EXPIRED).
std::expected<CompiledViewHandle, ApiError> lookup_view(WebState& state, std::string_view id);

}  // namespace kesa::web
