// The overlay stack on its own: one overlay at a time, the help over a picker or detail and
// what comes back when it closes, and taking an overlay out.
#include "tui/overlay_stack.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace kesa::tui {
namespace {

RecordDetail detail_titled(std::string title) {
  RecordDetail detail;
  detail.title = std::move(title);
  return detail;
}

TEST(OverlayStack, TheHelpGivesBackOnlyAPickerOrADetail) {
  kesa::test::TempDir dir;
  struct Case {
    const char* name;
    std::function<Overlay()> under;
    std::size_t back;  // the alternative open once the help closes
    bool picker;       // the picker shows under the help
  };
  const std::vector<Case> cases = {
      {"nothing", [] { return Overlay{}; }, 0, false},
      {"picker", [&] { return Overlay{FilePicker::create(dir.path())}; }, 2, true},
      {"detail", [] { return Overlay{detail_titled("line 7")}; }, 7, false},
      {"prompt", [] { return Overlay{Prompt{}}; }, 0, false},
      {"level chooser", [] { return Overlay{LevelChooser{3}}; }, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OverlayStack stack;
    stack.open(c.under());
    stack.open_help();
    ASSERT_TRUE(stack.as<HelpOverlay>());
    EXPECT_EQ(stack.picker_visible(), c.picker);
    stack.close_help();
    EXPECT_EQ(stack.current().index(), c.back);
    EXPECT_EQ(stack.picker_visible(), c.picker);
  }
  // What comes back is the very overlay the help covered, with its state.
  OverlayStack stack;
  stack.open(detail_titled("line 7"));
  stack.as<RecordDetail>()->scroll = 4;
  stack.open_help();
  stack.close_help();
  ASSERT_TRUE(stack.as<RecordDetail>());
  EXPECT_EQ(stack.as<RecordDetail>()->title, "line 7");
  EXPECT_EQ(stack.as<RecordDetail>()->scroll, 4u);
  // Closing the help when it is not open changes nothing.
  stack.close_help();
  EXPECT_TRUE(stack.as<RecordDetail>());
}

TEST(OverlayStack, OpeningReplacesAndTakingClosesOnlyTheAskedKind) {
  OverlayStack stack;
  EXPECT_FALSE(stack.any_open());
  EXPECT_FALSE(stack.take<Prompt>());
  stack.open(LevelChooser{2});
  stack.open(Prompt{PromptKind::kGoToLine, "12"});
  EXPECT_FALSE(stack.as<LevelChooser>()) << "one overlay at a time";

  EXPECT_FALSE(stack.take<ExportDialog>());
  ASSERT_TRUE(stack.as<Prompt>()) << "taking another kind leaves the prompt open";
  const std::optional<Prompt> taken = stack.take<Prompt>();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->kind, PromptKind::kGoToLine);
  EXPECT_EQ(taken->input, "12");
  EXPECT_FALSE(stack.any_open());

  stack.open(LevelChooser{5});
  stack.close();
  EXPECT_FALSE(stack.any_open());
  EXPECT_FALSE(stack.picker_visible());
}

}  // namespace
}  // namespace kesa::tui
