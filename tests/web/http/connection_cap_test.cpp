// connection_cap: whom `make_room` closes at the cap, over connections of the test's own: those
// whose client never passed the guard before any that did, each group the longest waiting first,
// never one serving a request, and none once the new one fits.
#include "web/http/connection_cap.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kesa::web {
namespace {

using Clock = std::chrono::steady_clock;

class Connection final : public CappedConnection {
 public:
  Connection(std::string name, std::optional<int> waiting_since, bool passed_guard)
      : name(std::move(name)) {
    if (waiting_since)
      standing_.waiting_since = Clock::time_point(std::chrono::seconds(*waiting_since));
    standing_.passed_guard = passed_guard;
  }
  SessionStanding standing() const override { return standing_; }
  bool evict() override {
    if (!standing_.waiting_since) return false;
    standing_.leaving = true;
    return true;
  }
  std::string name;

 private:
  SessionStanding standing_;
};

TEST(ConnectionCap, ThoseThatNeverPassedTheGuardCloseFirstThenTheLongestWaiting) {
  struct Case {
    const char* name;
    std::vector<Connection> live;
    std::size_t cap;
    bool fits;
    std::string closed;  // the names of those evicted, in the order of `live`
  };
  // Waiting since the second given (none: serving a request); whether it passed the guard.
  std::vector<Case> cases;
  cases.push_back({"under the cap", {{"a", 1, false}, {"b", 2, true}}, 3, true, ""});
  cases.push_back({"a guest before the user's older one",
                   {{"user", 1, true}, {"guest", 5, false}, {"user2", 3, true}},
                   3,
                   true,
                   "guest"});
  cases.push_back({"the longest waiting guest",
                   {{"g9", 9, false}, {"g2", 2, false}, {"u1", 1, true}, {"g5", 5, false}},
                   4,
                   true,
                   "g2"});
  cases.push_back({"the user's longest waiting once no guest waits",
                   {{"u7", 7, true}, {"u4", 4, true}, {"g", std::nullopt, false}},
                   3,
                   true,
                   "u4"});
  cases.push_back(
      {"every one serving", {{"a", std::nullopt, true}, {"b", std::nullopt, false}}, 2, false, ""});
  cases.push_back({"two over",
                   {{"u", 1, true}, {"g3", 3, false}, {"g8", 8, false}, {"s", std::nullopt, false}},
                   3,
                   true,
                   "g3g8"});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CappedConnection*> live;
    for (Connection& connection : c.live) live.push_back(&connection);
    EXPECT_EQ(make_room(live, c.cap), c.fits);
    std::string closed;
    for (const Connection& connection : c.live) {
      if (connection.standing().leaving) closed += connection.name;
    }
    EXPECT_EQ(closed, c.closed);
  }
}

}  // namespace
}  // namespace kesa::web
