// The terminal as the event loop sees it: set up and put back, its size, input events polled
// with a time-out, and bytes written. `TtyTerminal` (tty_terminal.hpp) is the real one on the
// controlling terminal; tests drive the loop through an in-memory fake of the same interface.
//
// A terminal belongs to the UI thread that runs the loop; nothing here is shared.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tui/term/key.hpp"

namespace kesa::tui {

// A terminal failure (opening it, raw mode, its size, reading keys, drawing, or the terminal
// gone): its text, shown by start-up inside its "terminal error" line.
struct TerminalError {
  std::string text;

  const std::string& message() const { return text; }
  bool operator==(const TerminalError&) const = default;
};

struct TerminalSize {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool operator==(const TerminalSize&) const = default;
};

// One decoded input event. Only key presses and repeats reach the App; the loop drops pastes,
// focus and mouse events. The last three kinds come from signals: an ending signal (SIGINT,
// SIGTERM, SIGHUP) asks the loop to quit, SIGTSTP to suspend, SIGCONT to take the terminal back.
struct TermEvent {
  enum class Kind : std::uint8_t { kKey, kPaste, kResize, kFocus, kMouse, kEnd, kSuspend, kResume };
  Kind kind = Kind::kKey;
  KeyEvent key;          // kKey
  bool release = false;  // kKey: a key release (only terminals with release reporting send it)

  static TermEvent key_event(KeyEvent k) { return {Kind::kKey, k, false}; }
  static TermEvent of(Kind kind) { return {kind, {}, false}; }
  bool operator==(const TermEvent&) const = default;
};

class Terminal {
 public:
  virtual ~Terminal() = default;

  // Raw mode, alternate screen, bracketed paste, a cleared screen and a hidden cursor. On a
  // failure after raw mode was switched on, the terminal is restored before the error returns.
  virtual std::expected<void, TerminalError> setup() = 0;
  // Puts back what setup changed; never fails (errors are ignored). Safe to call twice.
  virtual void restore() = 0;
  virtual std::expected<TerminalSize, TerminalError> size() = 0;
  // The next event, waiting at most `wait` for one; nothing when none came in time.
  virtual std::expected<std::optional<TermEvent>, TerminalError> read_event(
      std::chrono::milliseconds wait) = 0;
  // Writes all of `bytes` and flushes them.
  virtual std::expected<void, TerminalError> write(std::string_view bytes) = 0;

  // Job control. `suspend` puts the terminal back exactly as `restore` does and stops the
  // process (with the key, the whole job, as the terminal's own Ctrl+Z would); it returns once
  // the process is continued, with the terminal still put back. `resume` switches raw mode and
  // the set-up sequences on again, after a suspend or a stop and continue from outside (the
  // modes and the screen may have been changed meanwhile); the caller then redraws in full.
  enum class SuspendBy : std::uint8_t { kKey, kSignal };
  virtual void suspend(SuspendBy by) = 0;
  virtual std::expected<void, TerminalError> resume() = 0;
};

}  // namespace kesa::tui
