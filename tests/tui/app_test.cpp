// The App against in-memory logs: keys in, state and frame rows out. Movement and paging, the
// level keys and chooser, prompts and their checks, the help screen, small terminals, and the
// keys that work in every state.
#include "tui/app.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/memory_source.hpp"
#include "tui/popups.hpp"
#include "tui/term/screen_diff.hpp"
#include "tui/viewer_fixture.hpp"

namespace kesa::tui {
namespace {

using test::focused_line;
using test::log_lines;
using test::settle;
using test::status_text;

// Shorthands that build KeyEvents so each test reads as a list of keys; ctrl(c) is Control held
// with character c.
KeyEvent ch(char32_t c) { return KeyEvent::character(c); }
KeyEvent key(KeyCode code, Modifiers mods = {}) { return KeyEvent::key(code, mods); }
KeyEvent ctrl(char32_t c) { return KeyEvent::ctrl(c); }

// Every test starts from a drawn first page: an App over an in-memory source (1000 generated lines
// by default), its viewer opened, one 80 x 24 frame rendered and the viewer settled before any
// key.
struct AppFixture {
  explicit AppFixture(std::string data = log_lines(1000), ViewSpec view = {}, bool colour = true)
      : app(test::start_options(std::move(view)), colour) {
    app.open_viewer(std::make_shared<kesa::test::MemorySource>(std::move(data)));
    draw(80, 24);
    settle(*app.viewer());
  }

  // Renders a frame, as the event loop does before every wait.
  Frame draw(std::uint16_t w, std::uint16_t h) {
    Frame f(w, h);
    app.render(f);
    return f;
  }

  // Presses each key, letting the App tick and draw between them as the loop would.
  void press(const std::vector<KeyEvent>& keys) {
    for (const KeyEvent& k : keys) {
      app.handle_key(k);
      app.tick();
      draw(80, 24);
      settle(*app.viewer());
    }
  }
  // Each byte becomes one character event; the cast through unsigned char keeps bytes above 0x7F
  // from turning into huge char32_t values, but a multi-byte UTF-8 character arrives as separate
  // bytes.
  void type(std::string_view text) {
    for (char c : text) press({ch(static_cast<unsigned char>(c))});
  }

  // Valid only because the constructor has already opened a viewer.
  Viewer& v() { return *app.viewer(); }
  App app;
};

bool row_contains(const Frame& f, std::uint16_t y, std::string_view text) {
  return f.row_text(y).find(text) != std::string::npos;
}

TEST(App, MovementPagingAndLevelKeys) {
  // focus is a 1-based physical line of the source; an empty status means no message is shown.
  struct Case {
    const char* name;
    std::vector<KeyEvent> keys;
    std::uint64_t focus;  // focused physical line
    std::string status;
  };
  // 80 x 24: 21 body rows, so a page moves 20.
  const std::vector<Case> cases = {
      {"j and Down", {ch('j'), key(KeyCode::kDown)}, 3, ""},
      {"k at the top stays", {ch('k'), key(KeyCode::kUp)}, 1, ""},
      {"PageDown moves page_rows - 1", {key(KeyCode::kPageDown)}, 21, ""},
      {"Ctrl+B pages back", {key(KeyCode::kPageDown), key(KeyCode::kPageDown), ctrl('b')}, 21, ""},
      {"G and End reach the last row", {ch('G')}, 1000, ""},
      {"g goes back to the first", {key(KeyCode::kEnd), ch('g')}, 1, ""},
      {"Home", {ch('G'), key(KeyCode::kHome)}, 1, ""},
      {"Ctrl+k is k", {ch('j'), ch('j'), KeyEvent::character('k', {false, true, false})}, 2, ""},
      {"2 filters WARN and above", {ch('2')}, 5, "level filter WARN+"},
      {"3 filters ERROR and above", {ch('3')}, 10, "level filter ERROR+"},
      {"3 then j", {ch('3'), ch('j')}, 20, "level filter ERROR+"},
      {"= switches to exactly", {ch('2'), ch('=')}, 5, "level filter =WARN"},
      {"1 shows all levels, the focus stays", {ch('3'), ch('1')}, 10, "all levels"},
      {"= without a filter", {ch('=')}, 1, "no level filter (press 2, 3 or L)"},
      {"M without a search", {ch('M')}, 1, "no active search (press / first)"},
      {"unbound keys do nothing", {ch('J'), key(KeyCode::kTab), key(KeyCode::kDelete)}, 1, ""},
  };
  // A fresh fixture for each case, so no filter, focus or message carries over; SCOPED_TRACE names
  // the failing case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppFixture fx;
    fx.press(c.keys);
    EXPECT_EQ(focused_line(fx.v()), c.focus);
    EXPECT_EQ(status_text(fx.v()), c.status);
    EXPECT_FALSE(fx.app.session().quitting());
  }
}

TEST(App, FirstScreenShowsTitleHeaderRowsAndStatus) {
  AppFixture fx(log_lines(50));
  const Frame f = fx.draw(80, 24);
  EXPECT_TRUE(row_contains(f, 0, "memory")) << f.row_text(0);
  EXPECT_TRUE(row_contains(f, 0, "50 lines")) << f.row_text(0);
  EXPECT_TRUE(row_contains(f, 2, ">")) << "the first row is focused: " << f.row_text(2);
  EXPECT_TRUE(row_contains(f, 2, "line 1")) << f.row_text(2);
  EXPECT_TRUE(row_contains(f, 22, "line 21")) << f.row_text(22);
  EXPECT_TRUE(row_contains(f, 23, "? help")) << f.row_text(23);
  // Colours: the focused row is reversed, a plain one is not.
  EXPECT_TRUE(f.at(0, 2).style.reversed);
  EXPECT_FALSE(f.at(0, 3).style.reversed);
}

TEST(App, NoColourDropsEveryStyle) {
  AppFixture fx(log_lines(50), {}, false);
  const Frame f = fx.draw(80, 24);
  // ASSERT stops at the first styled cell instead of reporting all 1920.
  for (std::uint16_t y = 0; y < 24; ++y) {
    for (std::uint16_t x = 0; x < 80; ++x) ASSERT_EQ(f.at(x, y).style, Style{}) << x << "," << y;
  }
  EXPECT_TRUE(row_contains(f, 2, ">")) << "the focus is still shown by the gutter";
}

TEST(App, TooSmallTerminalsShowOnlyTheNotice) {
  AppFixture fx(log_lines(50));
  // 19 wide fails on width, 3 high fails on height, 1 x 1 fails on both; row 0 holds the notice
  // cut or padded to exactly w columns and every other row is blank.
  for (auto [w, h] : {std::pair{19, 40}, {80, 3}, {1, 1}}) {
    SCOPED_TRACE(fmt::format("{}x{}", w, h));
    const Frame f = fx.draw(static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h));
    EXPECT_EQ(
        f.row_text(0),
        (std::string(kTooSmallText) + std::string(w, ' ')).substr(0, static_cast<std::size_t>(w)));
    for (std::uint16_t y = 1; y < h; ++y) EXPECT_EQ(f.row_text(y), std::string(w, ' '));
  }
  // 20 x 4 already draws the normal view: row 2 holds the focus mark.
  const Frame small = fx.draw(20, 4);
  EXPECT_NE(small.row_text(0), std::string(kTooSmallText) + "  ");
  EXPECT_TRUE(row_contains(small, 2, ">"));
}

TEST(App, EverySizeDrawsWithEveryPopupOpen) {
  // Nothing may reach past the frame at any size; the sanitizers of the test build watch.
  // One overlay is open at a time: each in turn, the help scrolled far past its end.
  const std::vector<KeyEvent> openers[] = {{ch('/'), ch('x')},
                                           {ch('L')},
                                           {ch('e')},
                                           {ch('c')},
                                           {ch('?')},
                                           {ch('o')},
                                           {key(KeyCode::kEnter), ch('?')},
                                           {ch('o'), KeyEvent::function(1)}};
  for (const auto& keys : openers) {
    AppFixture fx(log_lines(30));
    fx.press(keys);
    if (fx.app.overlays().as<HelpOverlay>()) {
      // Keys alone leave the help's scroll unclamped at 1000; only drawing a frame clamps it, so
      // the draws below see a scroll far past the end.
      for (int i = 0; i < 1000; ++i) fx.app.handle_key(key(KeyCode::kDown));
      ASSERT_EQ(fx.app.overlays().as<HelpOverlay>()->scroll, 1000u) << "clamped only by a frame";
    }
    // Index 0 is the plain table, so a nonzero index proves an overlay is really open.
    const std::size_t open = fx.app.overlays().current().index();
    ASSERT_NE(open, 0u);
    // Widths 1, 4, ..., 88 against every height from 1 to 30; the check on row 0 is light, and any
    // draw past the frame is left to the sanitizers.
    for (std::uint16_t w = 1; w <= 90; w += 3) {
      for (std::uint16_t h = 1; h <= 30; ++h) {
        const Frame f = fx.draw(w, h);
        ASSERT_EQ(f.row_text(0).empty(), false);
      }
    }
    // Drawing must not close or switch the overlay at any size.
    EXPECT_EQ(fx.app.overlays().current().index(), open) << "drawing keeps the state";
  }
}

TEST(App, EveryPopupDrawsItsLinesRightInsideItsBorder) {
  struct Case {
    const char* name;
    char32_t key;
    std::string_view title;
  } cases[] = {
      {"level chooser", 'L', kLevelChooserTitle},
      {"export dialog", 'e', kExportTitle},
      {"column chooser", 'c', kColumnsTitle},
      {"help", '?', kHelpTitle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppFixture fx(log_lines(50));
    fx.press({ch(c.key)});
    const Frame f = fx.draw(80, 24);
    // The top-left corner of the popup is the cell before its title.
    std::optional<std::pair<std::uint16_t, std::uint16_t>> corner;
    // Scans to the first row holding the title and stops there; the inner loop replaces earlier
    // finds, so the last corner symbol on that row wins.
    for (std::uint16_t y = 0; y + 1 < f.height() && !corner; ++y) {
      if (!row_contains(f, y, c.title)) continue;
      for (std::uint16_t x = 0; x < f.width(); ++x) {
        if (f.at(x, y).symbol == "\xE2\x94\x8C") corner.emplace(x, y);
      }
    }
    ASSERT_TRUE(corner);
    const auto [x, y] = *corner;
    // Below the corner is the left border, and the cell to its right must not be blank: the
    // content starts in the first inside column, with no padding column.
    EXPECT_EQ(f.at(x, y + 1).symbol, "\xE2\x94\x82");
    // Every popup's first line starts with a mark or a heading in its first inside column.
    EXPECT_NE(f.at(x + 1, y + 1).symbol, " ") << f.row_text(y + 1);
  }
}

TEST(App, PromptsTakeTheirInputAndCheckIt) {
  {
    SCOPED_TRACE("go to line: letters ignored, then a line");
    AppFixture fx;
    fx.press({ch(':')});
    // Letters are dropped by the go-to-line prompt, so "4x2" leaves "42".
    fx.type("4x2");
    ASSERT_TRUE(fx.app.overlays().as<Prompt>());
    EXPECT_EQ(fx.app.overlays().as<Prompt>()->input, "42");
    // The prompt is drawn in the status bar row, 23 at this size.
    EXPECT_TRUE(row_contains(fx.draw(80, 24), 23, "go to line: 42"));
    fx.press({key(KeyCode::kEnter)});
    EXPECT_FALSE(fx.app.overlays().as<Prompt>());
    EXPECT_EQ(focused_line(fx.v()), 42u);
  }
  // 25 nines exceed what a 64-bit line number can hold (at most 20 digits), so it fails like empty
  // input, with the same error message.
  for (std::string input : {std::string(), std::string(25, '9')}) {
    SCOPED_TRACE("go to line: empty or too large");
    AppFixture fx;
    fx.press({ctrl('g')});
    fx.type(input);
    ASSERT_TRUE(fx.app.overlays().as<Prompt>());
    EXPECT_EQ(fx.app.overlays().as<Prompt>()->input, input) << "every digit is taken";
    fx.press({key(KeyCode::kEnter)});
    EXPECT_EQ(status_text(fx.v()), "enter a line number");
    EXPECT_TRUE(fx.v().status_line().message()->is_error);
  }
  {
    SCOPED_TRACE("Esc cancels silently; Ctrl+U empties; Backspace removes a character");
    AppFixture fx;
    fx.press({ch('/')});
    fx.type("abc");
    // é is two bytes in UTF-8; Backspace removes both, so "abc" is left and not "abc" with a stray
    // lead byte.
    fx.press({KeyEvent::character(U'\u00e9'), key(KeyCode::kBackspace)});
    EXPECT_EQ(fx.app.overlays().as<Prompt>()->input, "abc");
    fx.press({ctrl('u')});
    EXPECT_EQ(fx.app.overlays().as<Prompt>()->input, "");
    // Inside a prompt q is text, not quit; Esc closes the prompt without setting a search or
    // leaving a message.
    fx.press({ch('q'), key(KeyCode::kEsc)});
    EXPECT_FALSE(fx.app.overlays().as<Prompt>());
    EXPECT_FALSE(fx.app.session().quitting()) << "q typed into a prompt is text";
    EXPECT_FALSE(fx.v().spec().search);
    EXPECT_EQ(status_text(fx.v()), "");
  }
  {
    SCOPED_TRACE("input limit: one more character after 4095 bytes, then none");
    AppFixture fx;
    fx.press({ch('/')});
    // handle_key alone, without tick and draw, keeps 4095 keys fast.
    for (int i = 0; i < 4095; ++i) fx.app.handle_key(ch('a'));
    ASSERT_EQ(fx.app.overlays().as<Prompt>()->input, std::string(4095, 'a'));
    // At 4095 bytes one more character is still taken even though it is four bytes long, giving
    // 4099; the next character is refused.
    fx.press({KeyEvent::character(U'\U0001F600'), ch('b')});
    EXPECT_EQ(fx.app.overlays().as<Prompt>()->input.size(), 4099u);
  }
  {
    SCOPED_TRACE("field filter prompt opens with the current filter's text");
    AppFixture fx;
    fx.press({ch('f')});
    fx.type("service:s1");
    fx.press({key(KeyCode::kEnter)});
    ASSERT_TRUE(fx.v().spec().field_filter);
    EXPECT_EQ(focused_line(fx.v()), 1u);
    // Reopening the prompt shows the active filter's text ready to edit.
    fx.press({ch('f')});
    EXPECT_EQ(fx.app.overlays().as<Prompt>()->input, "service:s1");
    // Emptying the input and pressing Enter clears the filter rather than reporting an error.
    fx.press({ctrl('u'), key(KeyCode::kEnter)});
    EXPECT_EQ(status_text(fx.v()), "field filter cleared");
    fx.press({ch('f')});
    // Text without a colon is an error and leaves no filter set.
    fx.type("nocolon");
    fx.press({key(KeyCode::kEnter)});
    EXPECT_TRUE(fx.v().status_line().message()->is_error);
    EXPECT_FALSE(fx.v().spec().field_filter);
  }
}

TEST(App, SearchHistoryMatchesAndMatchesOnly) {
  AppFixture fx(log_lines(100, [](std::uint64_t n) { return n == 30 || n == 60; }));
  fx.press({ch('/')});
  fx.type("needle");
  fx.press({key(KeyCode::kEnter)});
  EXPECT_EQ(focused_line(fx.v()), 30u);
  fx.press({ch('n')});
  EXPECT_EQ(focused_line(fx.v()), 60u);
  fx.press({ch('N')});
  EXPECT_EQ(focused_line(fx.v()), 30u);
  // The match is highlighted (black on yellow) in the focused row.
  const Frame f = fx.draw(80, 24);
  bool marked = false;
  // Body rows 2 to 22: some cell must carry the yellow match background.
  for (std::uint16_t y = 2; y < 23; ++y) {
    for (std::uint16_t x = 0; x < 80; ++x)
      marked = marked || f.at(x, y).style.bg == palette::kYellow;
  }
  EXPECT_TRUE(marked);

  fx.press({ch('M')});
  EXPECT_EQ(status_text(fx.v()), "showing matching rows only");
  fx.press({ch('g'), ch('j')});
  EXPECT_EQ(focused_line(fx.v()), 60u) << "only the two matching rows are left";
  fx.press({ch('M')});
  EXPECT_EQ(status_text(fx.v()), "showing all rows");

  // History: the same text twice is kept once; Up shows the newest, Down stays at it.
  for (std::string_view text : {"needle", "line 7", "line 7"}) {
    fx.press({ch('/')});
    fx.type(text);
    fx.press({key(KeyCode::kEnter)});
  }
  EXPECT_EQ(fx.app.history().entries(), (std::vector<std::string>{"needle", "line 7"}));
  // Up shows the newest entry first, then older; Down goes back and stops at the newest instead of
  // passing it.
  fx.press({ch('/'), key(KeyCode::kUp)});
  EXPECT_EQ(fx.app.overlays().as<Prompt>()->input, "line 7");
  fx.press({key(KeyCode::kUp)});
  EXPECT_EQ(fx.app.overlays().as<Prompt>()->input, "needle");
  fx.press({key(KeyCode::kDown), key(KeyCode::kDown)});
  EXPECT_EQ(fx.app.overlays().as<Prompt>()->input, "line 7");
  // Submitting an empty search clears the search and says so.
  fx.press({ctrl('u'), key(KeyCode::kEnter)});
  EXPECT_EQ(status_text(fx.v()), "search cleared");
  EXPECT_FALSE(fx.v().spec().search);
}

TEST(App, HelpScreenListsTheKeysAndClampsItsScroll) {
  // 51 help lines.
  EXPECT_EQ(help_lines(false).size(), 51u);
  AppFixture fx;
  fx.press({ch('?')});
  ASSERT_TRUE(fx.app.overlays().as<HelpOverlay>());
  Frame f = fx.draw(80, 24);
  EXPECT_TRUE(row_contains(f, 1, "kesa help")) << f.row_text(1);
  // {2, 1, 76, 22} at 80 x 24: 22 rows less two borders leaves 20 visible lines, so the scroll
  // clamps at 51 - 20 = 31.
  EXPECT_EQ(help_box(f.area()), (Rect{2, 1, 76, 22}));
  EXPECT_TRUE(row_contains(f, 2, "Log viewer")) << f.row_text(2);
  for (int i = 0; i < 100; ++i) fx.press({key(KeyCode::kDown)});
  fx.draw(80, 24);
  EXPECT_EQ(fx.app.overlays().as<HelpOverlay>()->scroll, 31u);
  // Keys other than scrolling and closing are ignored; q closes the help, it does not quit.
  fx.press({ch('G'), ch('2'), ch('q')});
  EXPECT_FALSE(fx.app.overlays().as<HelpOverlay>());
  EXPECT_FALSE(fx.app.session().quitting());
  EXPECT_EQ(status_text(fx.v()), "");
  // F1 opens the help too, always at scroll 0.
  fx.press({KeyEvent::function(1)});
  EXPECT_TRUE(fx.app.overlays().as<HelpOverlay>());
  EXPECT_EQ(fx.app.overlays().as<HelpOverlay>()->scroll, 0u);
  // At 200 x 60 the box is capped at 80 wide and centred: (200 - 80) / 2 = 60 and (60 - 53) / 2 =
  // 3.
  EXPECT_EQ(help_box(Rect{0, 0, 200, 60}), (Rect{60, 3, 80, 53}));
}

TEST(App, TheHelpOpensOnlyOverTheTablePickerOrDetailAndGivesThemBack) {
  AppFixture fx(log_lines(30));
  // A text prompt and the level chooser keep ? and F1: no help opens over them.
  fx.press({ch('/'), ch('?'), KeyEvent::function(1)});
  ASSERT_TRUE(fx.app.overlays().as<Prompt>());
  EXPECT_EQ(fx.app.overlays().as<Prompt>()->input, "?");
  fx.press({key(KeyCode::kEsc), ch('L'), ch('?'), KeyEvent::function(1)});
  EXPECT_TRUE(fx.app.overlays().as<LevelChooser>());
  // Closing the help shows the record detail or the picker it was opened over.
  fx.press({key(KeyCode::kEsc), key(KeyCode::kEnter), ch('?')});
  ASSERT_TRUE(fx.app.overlays().as<HelpOverlay>());
  fx.press({ch('q')});
  EXPECT_TRUE(fx.app.overlays().as<RecordDetail>());
  // The picker stays reported as visible while the help covers it.
  fx.press({ch('q'), ch('o'), KeyEvent::function(1)});
  ASSERT_TRUE(fx.app.overlays().as<HelpOverlay>());
  EXPECT_TRUE(fx.app.overlays().picker_visible());
  fx.press({key(KeyCode::kEsc)});
  EXPECT_TRUE(fx.app.overlays().as<FilePicker>());
  // Esc on the picker goes back to the table without quitting.
  fx.press({key(KeyCode::kEsc)});
  EXPECT_EQ(fx.app.overlays().current().index(), 0u) << "the picker goes back to the table";
  EXPECT_FALSE(fx.app.session().quitting());
}

TEST(App, LevelChooser) {
  AppFixture fx;
  fx.press({ch('L')});
  ASSERT_TRUE(fx.app.overlays().as<LevelChooser>());
  EXPECT_EQ(fx.app.overlays().as<LevelChooser>()->cursor, 0);
  Frame f = fx.draw(80, 24);
  // The box is 30 x 10 and centred: (80 - 30) / 2 = 25 and (24 - 10) / 2 = 7; the first item sits
  // on row 8 and the fifth, index 4, on row 12.
  EXPECT_EQ(f.at(25, 7).symbol, "\xE2\x94\x8C");  // columns 25..54, rows 7..16
  EXPECT_EQ(f.at(54, 16).symbol, "\xE2\x94\x98");
  EXPECT_TRUE(row_contains(f, 8, ">")) << f.row_text(8);
  EXPECT_TRUE(row_contains(f, 8, "All levels"));
  EXPECT_TRUE(row_contains(f, 12, "WARN and above")) << f.row_text(12);
  fx.press({key(KeyCode::kEnter)});
  EXPECT_EQ(status_text(fx.v()), "all levels");

  // After "3" and "=" the filter is exact ERROR; the chooser opens on its item, 5, and row 12
  // shows the exact-mode labels.
  fx.press({ch('3'), ch('='), ch('L')});
  EXPECT_EQ(fx.app.overlays().as<LevelChooser>()->cursor, 5);
  EXPECT_TRUE(row_contains(fx.draw(80, 24), 12, "only WARN"));
  // k moves to item 4 and Enter applies exact WARN.
  fx.press({ch('k'), key(KeyCode::kEnter)});
  EXPECT_EQ(status_text(fx.v()), "level filter =WARN");
  // = switches the labels back to the and-above set, keeping the chooser open.
  fx.press({ch('L'), ch('j'), ch('j'), ch('j'), ch('j'), ch('j'), ch('=')});
  ASSERT_TRUE(fx.app.overlays().as<LevelChooser>()) << "= keeps the chooser open";
  EXPECT_EQ(fx.app.overlays().as<LevelChooser>()->cursor, 7);
  EXPECT_TRUE(row_contains(fx.draw(80, 24), 12, "WARN and above"));
  fx.press({ch('q')});
  EXPECT_FALSE(fx.app.overlays().as<LevelChooser>());
  EXPECT_FALSE(fx.app.session().quitting());
}

TEST(App, CtrlCQuitsInEveryStateAndQQuitsTheTable) {
  const std::vector<std::vector<KeyEvent>> states = {
      {}, {ch('?')}, {ch('/')}, {ch('L')}, {ch(':'), ch('1')}};
  for (const auto& open : states) {
    AppFixture fx;
    fx.press(open);
    fx.press({KeyEvent::character('C', {true, true, false})});
    EXPECT_FALSE(fx.app.session().quitting()) << "Control with a capital C does not quit";
    fx.press({ctrl('c')});
    EXPECT_TRUE(fx.app.session().quitting());
  }
  AppFixture fx;
  // Alt held with q quits as plain q does on the table.
  fx.press({KeyEvent::character('q', {false, false, true})});
  EXPECT_TRUE(fx.app.session().quitting()) << "Alt+q quits too";
}

TEST(App, EscChainAndEnterOnAnEmptyTable) {
  AppFixture empty("");
  // With no rows, Enter has no record to open.
  empty.press({key(KeyCode::kEnter)});
  EXPECT_FALSE(empty.app.overlays().as<RecordDetail>());
  AppFixture fx;
  // = with no filter sets a message; Esc removes it.
  fx.press({ch('='), key(KeyCode::kEsc)});
  EXPECT_EQ(status_text(fx.v()), "") << "Esc removes the message";
  // Down with the modifier set in the first field starts a range, which Esc then drops.
  fx.press({key(KeyCode::kDown, {true, false, false})});
  EXPECT_TRUE(fx.v().range_anchor());
  fx.press({key(KeyCode::kEsc)});
  EXPECT_FALSE(fx.v().range_anchor());
  fx.press({key(KeyCode::kEnter)});
  EXPECT_TRUE(fx.app.overlays().as<RecordDetail>()) << "Enter opens the focused record";
  fx.press({key(KeyCode::kEsc)});
  EXPECT_FALSE(fx.app.overlays().as<RecordDetail>());
}

// The focused row's record, read and checked to draw the page, is what Enter opens: its line is
// neither read nor checked again. A last line without its LF may still grow and is read anew.
TEST(App, EnterOpensTheRecordTheDrawnPageRead) {
  for (const bool terminated : {true, false}) {
    SCOPED_TRACE(terminated ? "a whole line" : "a line without its LF");
    const std::string data =
        log_lines(3) + R"({"msg":"last","n":[1,2]})" + (terminated ? "\n" : "");
    // The test keeps this handle to compute the expected record and inject failures; the fixture's
    // own source is replaced by it.
    auto source = std::make_shared<kesa::test::MemorySource>(data);
    AppFixture fx(data);
    fx.app.open_viewer(source);
    fx.press({key(KeyCode::kEnd)});
    ASSERT_EQ(focused_line(fx.v()), 4u);
    // Computed before failures start, from the same generation and byte offset the page used.
    const auto want = record_at(*source, source->generation(), data.find("{\"msg\":\"last\""));
    ASSERT_TRUE(want && *want);
    // From here on reads fail, so a detail that still opens must come from the record the page
    // already read.
    source->fail_from(0);
    // An unchanged validation count shows that Enter did not check the line again.
    const json::ReadCounts before = json::read_counts();
    fx.app.handle_key(key(KeyCode::kEnter));
    const RecordDetail* detail = fx.app.overlays().as<RecordDetail>();
    // A line without its LF may have grown, so it is read anew, and that read fails.
    if (!terminated) {
      EXPECT_FALSE(detail) << "the line is read again, and its read fails";
      EXPECT_EQ(status_text(fx.v()), "read error: injected failure");
      continue;
    }
    ASSERT_TRUE(detail);
    EXPECT_EQ(json::read_counts().validations, before.validations);
    EXPECT_EQ(detail->lines.to_vector(), detail_text(**want, 4).lines.to_vector());
    EXPECT_EQ(detail->title, detail_text(**want, 4).title);
  }
}

TEST(App, OneDownKeyRewritesOnlyTheTwoRowsAndTheStatusBar) {
  AppFixture fx;
  // The first draw at 200 x 50 and settle leave the viewer idle at that size before the diff
  // starts.
  fx.draw(200, 50);
  settle(fx.v());
  ScreenDiff diff;
  // The first diff writes the whole screen; an unchanged frame then writes nothing.
  diff.draw(fx.draw(200, 50));
  EXPECT_EQ(diff.draw(fx.draw(200, 50)), "") << "an idle frame writes nothing";
  fx.app.handle_key(key(KeyCode::kDown));
  fx.app.tick();
  const std::string bytes = diff.draw(fx.draw(200, 50));
  std::set<int> rows;
  // Collects rows of cursor-position sequences: ESC [ digits ; with an H before any m, so colour
  // sequences are skipped.
  for (std::size_t at = 0; (at = bytes.find("\x1b[", at)) != std::string::npos; ++at) {
    int row = 0;
    std::size_t i = at + 2;
    while (i < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[i])))
      row = row * 10 + (bytes[i++] - '0');
    if (i < bytes.size() && bytes[i] == ';' && bytes.find('H', i) < bytes.find('m', i))
      rows.insert(row);
  }
  // Terminal rows are 1-based: the focus moves from frame row 2 to 3 (terminal rows 3 and 4), and
  // the status bar is frame row 49.
  EXPECT_EQ(rows, (std::set<int>{3, 4, 50})) << "the old and new focus rows and the status bar";
  // Below 800 bytes at 200 columns.
  EXPECT_LT(bytes.size(), 3u * 200 + 200) << "about three rows of text and their styles";
}

// Collects what the App writes to the terminal, so a copy that falls back to the terminal sequence
// touches no real terminal.
class CapturingWriter final : public ByteWriter {
 public:
  std::expected<std::size_t, IoError> write(std::string_view bytes) override {
    written += bytes;
    return bytes.size();
  }
  std::expected<void, IoError> flush() override { return {}; }
  std::string written;
};

TEST(App, TickReportsAFinishedCopyInTheStatusBar) {
  AppFixture fx(log_lines(20));
  CapturingWriter terminal;
  fx.app.set_terminal_output(&terminal);
  // No tick between the keys: the job is taken out only by a tick, however fast it ends.
  fx.app.handle_key(ch('y'));
  ASSERT_TRUE(fx.app.jobs().busy()) << status_text(fx.v());
  fx.app.handle_key(ch('e'));
  EXPECT_EQ(status_text(fx.v()), kBusyText) << "one job at a time";
  EXPECT_FALSE(fx.app.overlays().as<ExportDialog>());
  // Ticks until the job is gone, since only a tick takes a finished job out.
  ASSERT_TRUE(test::tick_until(fx.v(), [&] {
    fx.app.tick();
    return !fx.app.jobs().busy();
  }));
  const std::string status = status_text(fx.v());
  // The outcome depends on the machine: system clipboard, terminal sequence, or neither, so all
  // three are accepted.
  EXPECT_TRUE(status.starts_with("copied 1 line") || status.starts_with("sent 1 line") ||
              status.starts_with("not copied"))
      << status;
}

}  // namespace
}  // namespace kesa::tui
