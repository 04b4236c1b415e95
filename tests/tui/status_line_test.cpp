// The status line's message: how long each kind shows, and what replaces or dismisses it.
#include "tui/status_line.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace kesa::tui {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(StatusLine, InfoMessagesExpireErrorsStay) {
  const ViewerClock::time_point set = ViewerClock::now();
  const struct Case {
    const char* name;
    bool error;
    ViewerClock::duration asked_after;
    bool visible;
  } cases[] = {
      {"info at once", false, seconds(0), true},
      {"info just before six seconds", false, milliseconds(5999), true},
      {"info at six seconds", false, seconds(6), false},
      {"info after a clock that went back", false, -seconds(10), true},
      {"error an hour later", true, hours(1), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatusLine line;
    if (c.error) {
      line.set_error("broken", set);
    } else {
      line.set_info("hello", set);
    }
    EXPECT_EQ(line.visible(set + c.asked_after), c.visible);
  }
}

TEST(StatusLine, ANewMessageReplacesTheOldAndEscDismissesIt) {
  const ViewerClock::time_point set = ViewerClock::now();
  StatusLine line;
  EXPECT_FALSE(line.visible(set));
  EXPECT_FALSE(line.dismiss());
  line.set_error("broken", set);
  line.set_info("hello", set + seconds(10));
  ASSERT_TRUE(line.message());
  EXPECT_EQ(line.message()->text, "hello");
  EXPECT_FALSE(line.message()->is_error);
  // The info message ages from when it was set, not from the error before it.
  EXPECT_TRUE(line.visible(set + seconds(15)));
  EXPECT_FALSE(line.visible(set + seconds(16)));
  EXPECT_TRUE(line.dismiss());
  EXPECT_FALSE(line.message());
}

}  // namespace
}  // namespace kesa::tui
