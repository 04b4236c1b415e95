// The event loop over an in-memory terminal: set-up and restore on every way out, pastes and
// releases dropped, keys after the quit key left alone, one tick per pass, a resize drawn in
// full, and the signal events: quit on an ending signal, suspend and resume with a full redraw.
#include "tui/event_loop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/memory_source.hpp"
#include "tui/run.hpp"
#include "tui/viewer_fixture.hpp"

namespace kesa::tui {
namespace {

// Events are handed out in order; an empty optional in the script is one wait that times out.
class FakeTerminal final : public Terminal {
 public:
  // Records the call, and with fail_setup answers "no terminal" so a failed set-up can be checked.
  std::expected<void, TerminalError> setup() override {
    calls.push_back("setup");
    if (fail_setup) return std::unexpected(TerminalError{"no terminal"});
    return {};
  }
  void restore() override { calls.push_back("restore"); }
  // size_now changes when a scripted resize is read.
  std::expected<TerminalSize, TerminalError> size() override { return size_now; }
  std::expected<std::optional<TermEvent>, TerminalError> read_event(
      std::chrono::milliseconds wait) override {
    // Only reads given a wait longer than zero count, so zero-wait reads of queued events leave
    // waits alone and waits counts passes.
    if (wait.count() > 0) ++waits;
    if (on_read) on_read();
    // A used-up script throws, fails, or by default hands out Ctrl+C, which is what ends the run
    // in the last loop test.
    if (script.empty()) {
      if (throw_when_empty) throw std::runtime_error("unexpected");
      if (fail_when_empty) return std::unexpected(TerminalError{"read failed"});
      return std::optional<TermEvent>(TermEvent::key_event(KeyEvent::ctrl('c')));
    }
    auto next = script.front();
    script.pop_front();
    // The size changes before the resize event is returned, so the loop's next size query sees 100
    // by 30.
    if (next && next->kind == TermEvent::Kind::kResize) size_now = {100, 30};
    return next;
  }
  std::expected<void, TerminalError> write(std::string_view bytes) override {
    // The hook runs before the frame is kept, so during the first write frames is still empty.
    if (on_write) on_write();
    frames.emplace_back(bytes);
    return {};
  }
  // Records whether a key or a signal suspended, which the signal cases compare.
  void suspend(SuspendBy by) override {
    calls.push_back(by == SuspendBy::kKey ? "suspend by key" : "suspend by signal");
  }
  std::expected<void, TerminalError> resume() override {
    calls.push_back("resume");
    return {};
  }

  std::deque<std::optional<TermEvent>> script;
  std::vector<std::string> calls;
  std::vector<std::string> frames;
  TerminalSize size_now{80, 24};
  bool fail_setup = false;
  bool fail_when_empty = false;
  bool throw_when_empty = false;
  int waits = 0;
  std::function<void()> on_write;  // before each write is kept
  std::function<void()> on_read;   // at each read_event
};

std::optional<TermEvent> press(KeyEvent k) { return TermEvent::key_event(k); }

// Renders one 80 by 24 frame, the fake's starting size, so the viewer has its body height before
// settling and before the loop starts.
App viewer_app(std::uint64_t lines = 100) {
  App app(test::start_options(), true);
  app.open_viewer(std::make_shared<kesa::test::MemorySource>(test::log_lines(lines)));
  Frame first(80, 24);
  app.render(first);  // the body height the loop's frames will give it
  test::settle(*app.viewer());
  return app;
}

TEST(EventLoop, KeysAfterTheQuitKeyAreLeftAndTheTerminalIsRestored) {
  FakeTerminal term;
  TermEvent release = TermEvent::key_event(KeyEvent::character('j'));
  release.release = true;
  term.script = {press(KeyEvent::character('j')),
                 release,                                 // a release does nothing
                 TermEvent::of(TermEvent::Kind::kPaste),  // a paste is dropped whole
                 TermEvent::of(TermEvent::Kind::kFocus),
                 std::nullopt,  // a pass with no input
                 press(KeyEvent::character('q')),
                 press(KeyEvent::character('j'))};  // never handled
  // j moves the focus down one line to 2; the release, paste, focus event and empty read change
  // nothing; q quits and the last j stays in the script.
  auto done = run_event_loop(viewer_app(), term);
  ASSERT_TRUE(done.has_value()) << done.error().text;
  EXPECT_TRUE(done->session().quitting());
  EXPECT_EQ(test::focused_line(*done->viewer()), 2u);
  EXPECT_EQ(term.script.size(), 1u);
  EXPECT_EQ(term.calls, (std::vector<std::string>{"setup", "restore"}));
  ASSERT_FALSE(term.frames.empty());
  EXPECT_EQ(term.frames.front().rfind("\x1b[2J", 0), 0u) << "the first frame is written whole";
  // Pass one waits for the first j and reads the queued events behind it without waiting up to the
  // empty read; pass two waits again and gets q.
  EXPECT_EQ(term.waits, 2) << "one wait per pass; queued events are read without waiting";
}

TEST(EventLoop, AnIdleFrameWritesNothingAndAResizeRedrawsInFull) {
  FakeTerminal term;
  // Three idle passes, a resize, one more idle pass, then q.
  term.script = {std::nullopt, std::nullopt,
                 std::nullopt, TermEvent::of(TermEvent::Kind::kResize),
                 std::nullopt, press(KeyEvent::character('q'))};
  auto done = run_event_loop(viewer_app(10), term);
  ASSERT_TRUE(done.has_value());
  int clears = 0;
  for (const std::string& f : term.frames) clears += f.rfind("\x1b[2J", 0) == 0 ? 1 : 0;
  EXPECT_EQ(clears, 2) << "the first frame and the one after the resize";
  // Exactly two writes in all, both full, so no idle pass writes anything.
  EXPECT_EQ(term.frames.size(), 2u) << "idle passes write nothing";
}

TEST(EventLoop, FailuresRestoreTheTerminalAndReturnTheError) {
  {
    FakeTerminal term;
    term.fail_setup = true;
    // A failed set-up comes back as the terminal's own error text.
    auto done = run_event_loop(viewer_app(), term);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().text, "no terminal");
  }
  {
    FakeTerminal term;
    // The empty script makes the first read fail; restore still follows setup.
    term.fail_when_empty = true;
    auto done = run_event_loop(viewer_app(), term);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().text, "read failed");
    EXPECT_EQ(term.calls, (std::vector<std::string>{"setup", "restore"}));
  }
  {
    FakeTerminal term;
    // An exception from a read leaves the loop, with restore already called.
    term.throw_when_empty = true;
    EXPECT_THROW(run_event_loop(viewer_app(), term), std::runtime_error);
    EXPECT_EQ(term.calls, (std::vector<std::string>{"setup", "restore"}))
        << "unwinding restores the terminal too";
  }
}

TEST(EventLoop, SignalsQuitOrSuspendAndResumeWithAFullRedraw) {
  using Kind = TermEvent::Kind;
  struct Case {
    const char* name;
    std::deque<std::optional<TermEvent>> script;
    std::vector<std::string> calls;
    int full_frames;       // frames that start by clearing the screen
    std::size_t left = 0;  // events never read
  };
  // Ctrl+Z and a suspend event differ only in how suspend is recorded; a resume event alone calls
  // resume with no suspend; each of these draws a full frame again after resuming, giving 2. The
  // ending signal quits with only the first full frame, leaving the j after it unread.
  const std::vector<Case> cases = {
      {"Ctrl+Z",
       {std::nullopt, press(KeyEvent::ctrl('z')), std::nullopt, press(KeyEvent::character('q'))},
       {"setup", "suspend by key", "resume", "restore"},
       2},
      {"SIGTSTP",
       {std::nullopt, TermEvent::of(Kind::kSuspend), std::nullopt, press(KeyEvent::character('q'))},
       {"setup", "suspend by signal", "resume", "restore"},
       2},
      {"SIGCONT after a stop from outside",
       {std::nullopt, TermEvent::of(Kind::kResume), std::nullopt, press(KeyEvent::character('q'))},
       {"setup", "resume", "restore"},
       2},
      {"an ending signal",
       {std::nullopt, TermEvent::of(Kind::kEnd), press(KeyEvent::character('j'))},
       {"setup", "restore"},
       1,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTerminal term;
    term.script = c.script;
    auto done = run_event_loop(viewer_app(), term);
    ASSERT_TRUE(done.has_value()) << done.error().text;
    EXPECT_TRUE(done->session().quitting());
    EXPECT_EQ(term.calls, c.calls);
    EXPECT_EQ(term.script.size(), c.left) << "keys after an ending signal are left";
    int clears = 0;
    for (const std::string& f : term.frames) clears += f.rfind("\x1b[2J", 0) == 0 ? 1 : 0;
    EXPECT_EQ(clears, c.full_frames);
  }
}

TEST(EventLoop, TheViewersWorkersStartOnceItsFirstFrameIsWritten) {
  // More than one pass of the index: a smaller source is indexed at once (viewer_test.cpp).
  FakeTerminal term;
  App app(test::start_options(), true);
  const std::string log = test::log_lines(30000);
  ASSERT_GT(log.size(), kIndexPassBytes);
  app.open_viewer(std::make_shared<kesa::test::MemorySource>(log));
  // Held here because the App is moved into the loop later, while the hooks still read the index's
  // progress.
  const std::shared_ptr<LineIndex> index = app.viewer()->source()->index;
  std::vector<std::uint64_t> indexed_at_write;
  // Bytes indexed at each write; the first entry must be zero.
  term.on_write = [&] { indexed_at_write.push_back(index->progress().bytes_indexed); };
  // The first wait for a key follows the first frame and comes before any tick.
  bool finished_before_tick = false;
  term.on_read = [&] {
    // waits is already 1 inside the first read given a wait, and with a frame written that read
    // comes right after the first frame; polling for up to 30 seconds there, with no tick yet,
    // shows the index finishing on its own.
    if (!term.frames.empty() && term.waits == 1) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!index->progress().total_lines && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      finished_before_tick = index->progress().total_lines == std::uint64_t{30000};
    }
  };
  // One idle read, then the used-up script yields Ctrl+C and the run ends.
  term.script = {std::nullopt};
  ASSERT_TRUE(run_event_loop(std::move(app), term).has_value());
  ASSERT_FALSE(indexed_at_write.empty());
  EXPECT_EQ(indexed_at_write.front(), 0u) << "the index waits for the first frame";
  EXPECT_TRUE(finished_before_tick) << "and starts as soon as it is written";
}

TEST(EventLoop, PickOnlyAnswersNothingWhenLeftWithoutAChoice) {
  FakeTerminal term;
  term.script = {press(KeyEvent::key(KeyCode::kEsc))};
  // The picker opens on the current directory and Esc leaves it: the call succeeds with an empty
  // optional, no file chosen, and restore is the last call.
  auto chosen = run_file_picker_on(term, std::filesystem::path("."), true);
  ASSERT_TRUE(chosen.has_value()) << chosen.error().message();
  EXPECT_FALSE(chosen->has_value());
  EXPECT_EQ(term.calls.back(), "restore");
}

}  // namespace
}  // namespace kesa::tui
