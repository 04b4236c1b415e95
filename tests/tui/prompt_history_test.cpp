// The search history on its own: what is kept, and where Up and Down go while browsing.
#include "tui/prompt_history.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kesa::tui {
namespace {

TEST(PromptHistory, KeepsEachTextOnceInARowAndNeverAnEmptyOne) {
  PromptHistory history;
  // The empty text is skipped and the repeated "a" at the end is kept once, while an "a" separated
  // by "b" is kept again.
  for (std::string_view text : {"a", "", "a", "b", "a", "a"}) history.record(text);
  EXPECT_EQ(history.entries(), (std::vector<std::string>{"a", "b", "a"}));
}

TEST(PromptHistory, UpAndDownStepThroughTheTextsAndStopAtBothEnds) {
  // '^' is Up, 'v' is Down, 'x' closes the prompt; "-" where a key shows nothing.
  struct Case {
    const char* name;
    std::vector<std::string> recorded;
    std::string keys;
    std::vector<std::string> shown;
  };
  // Both directions clamp at the ends instead of wrapping; Down shows something only once Up has
  // started browsing.
  const std::vector<Case> cases = {
      {"Up starts at the newest", {"a", "b", "c"}, "^", {"c"}},
      {"Up goes back and stays at the oldest", {"a", "b", "c"}, "^^^^", {"c", "b", "a", "a"}},
      {"Down goes forward and stays at the newest",
       {"a", "b", "c"},
       "^^^vvv",
       {"c", "b", "a", "b", "c", "c"}},
      {"Down before Up shows nothing", {"a", "b"}, "v^", {"-", "b"}},
      {"no history: nothing either way", {}, "^v", {"-", "-"}},
      {"closing the prompt starts again at the newest",
       {"a", "b", "c"},
       "^^x^v",
       {"c", "b", "c", "c"}},
      {"closing ends Down's browsing", {"a", "b"}, "^^xv", {"b", "a", "-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PromptHistory history;
    for (const std::string& text : c.recorded) history.record(text);
    std::vector<std::string> shown;
    for (char k : c.keys) {
      if (k == 'x') {
        // Ends browsing, so the next Up starts again from the newest text and a Down before it
        // shows nothing.
        history.stop_browsing();
        EXPECT_FALSE(history.browsing());
        continue;
      }
      // Each call returns the text to show, or null when there is nothing to show.
      const std::string* text = k == '^' ? history.older() : history.newer();
      shown.push_back(text ? *text : "-");
    }
    EXPECT_EQ(shown, c.shown);
  }
}

TEST(PromptHistory, ATextSearchedWhileBrowsingIsTheNewestForTheNextUp) {
  PromptHistory history;
  history.record("a");
  history.record("b");
  ASSERT_NE(history.older(), nullptr);
  ASSERT_NE(history.older(), nullptr);  // at "a"
  history.stop_browsing();
  // Recorded after browsing stopped at "a", "c" still becomes the newest, and the next Up starts
  // from it.
  history.record("c");
  const std::string* newest = history.older();
  ASSERT_NE(newest, nullptr);
  EXPECT_EQ(*newest, "c");
}

}  // namespace
}  // namespace kesa::tui
