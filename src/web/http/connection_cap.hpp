// The cap on the connections browser mode serves at once. Local clients may open as many
// connections as they like; each one the server keeps costs its buffers (a request's head and
// body), so at most a cap are kept. When a new one arrives at the cap, room is made by closing
// the connections that wait on their client (for a request or its rest, for an answer it does
// not read, while lingering): first those whose client has never passed the request guard (a
// client without the session's token, however many connections it opens, closes only its own),
// then the others, each group the one waiting longest first. A connection writing an answer waits
// from its write's last progress, so one whose client reads goes after those that do not. A
// connection serving a request is never closed for it, so when every kept connection serves, the
// new one is refused.
//
// Pure over `CappedConnection`, which the session implements; `make_room` runs on the
// listener's strand, while the connections it asks may change their standing on their own
// threads meanwhile (an eviction that comes too late is refused by the connection).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

namespace kesa::web {

// Where a connection stands for the cap.
struct SessionStanding {
  bool leaving = false;  // closed, or closing to make room: it no longer counts
  // Since when it waits on its client; none while it serves a request.
  std::optional<std::chrono::steady_clock::time_point> waiting_since;
  // A request of it has passed the guard: its client holds the session's token.
  bool passed_guard = false;
};

class CappedConnection {
 public:
  virtual ~CappedConnection() = default;
  // Any thread; may be outdated by the time it is read, except that a connection leaving stays
  // so.
  virtual SessionStanding standing() const = 0;
  // Closes the connection if it still waits on its client, to make room for a new one: whether
  // it does. A connection told so takes no request any more. Any thread.
  virtual bool evict() = 0;
};

// Whether one more connection fits beside `live` under `cap`, counting those on their way out as
// gone; at the cap, evicts waiting connections, those that never passed the guard first, each
// group the longest waiting first, until it fits.
bool make_room(const std::vector<CappedConnection*>& live, std::size_t cap);

}  // namespace kesa::web
