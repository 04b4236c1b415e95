#include "tui/event_loop.hpp"

#include <utility>

#include "tui/term/screen_diff.hpp"

namespace kesa::tui {
namespace {

// Restores the terminal once on every way out of the loop: quit, a failure, an exception.
class TerminalGuard {
 public:
  explicit TerminalGuard(Terminal& terminal) : terminal_(terminal) {}
  ~TerminalGuard() { terminal_.restore(); }
  TerminalGuard(const TerminalGuard&) = delete;
  TerminalGuard& operator=(const TerminalGuard&) = delete;

 private:
  Terminal& terminal_;
};

std::expected<void, TerminalError> draw(App& app, Terminal& terminal, ScreenDiff& screen) {
  auto size = terminal.size();
  if (!size) return std::unexpected(size.error());
  Frame frame(size->width, size->height);
  app.render(frame);
  const std::string bytes = screen.draw(std::move(frame));
  if (!bytes.empty()) {
    if (auto written = terminal.write(bytes); !written) return written;
  }
  app.frame_drawn();
  return {};
}

// Sets the terminal up again after the process went on; the screen may hold anything now.
std::expected<void, TerminalError> resume(Terminal& terminal, ScreenDiff& screen) {
  screen.invalidate();
  return terminal.resume();
}

std::expected<void, TerminalError> suspend(Terminal& terminal, ScreenDiff& screen,
                                           Terminal::SuspendBy by) {
  terminal.suspend(by);
  return resume(terminal, screen);
}

// Hands the queued events to the App: key presses and repeats only; pastes, resizes, focus
// and mouse events are dropped (a new size is taken up by the next frame). Ctrl+Z and the
// signal events are the loop's own.
std::expected<void, TerminalError> handle_input(App& app, Terminal& terminal, ScreenDiff& screen) {
  auto event = terminal.read_event(kInputWait);
  while (true) {
    if (!event) return std::unexpected(event.error());
    if (!*event) return {};
    const TermEvent& e = **event;
    std::expected<void, TerminalError> done;
    switch (e.kind) {
      case TermEvent::Kind::kKey:
        if (e.release) break;
        if (e.key.is_ctrl('z')) {
          done = suspend(terminal, screen, Terminal::SuspendBy::kKey);
        } else {
          app.handle_key(e.key);
        }
        break;
      case TermEvent::Kind::kEnd:
        app.quit();
        break;
      case TermEvent::Kind::kSuspend:
        done = suspend(terminal, screen, Terminal::SuspendBy::kSignal);
        break;
      case TermEvent::Kind::kResume:
        done = resume(terminal, screen);
        break;
      default:
        break;
    }
    if (!done) return done;
    if (app.session().quitting()) return {};
    event = terminal.read_event(std::chrono::milliseconds(0));
  }
}

}  // namespace

std::expected<App, TerminalError> run_event_loop(App app, Terminal& terminal) {
  if (auto ready = terminal.setup(); !ready) return std::unexpected(ready.error());
  TerminalGuard guard(terminal);
  ScreenDiff screen;
  while (true) {
    if (auto drawn = draw(app, terminal, screen); !drawn) return std::unexpected(drawn.error());
    if (auto handled = handle_input(app, terminal, screen); !handled) {
      return std::unexpected(handled.error());
    }
    app.tick();
    if (app.session().quitting()) return app;
  }
}

}  // namespace kesa::tui
