// The terminal viewer's main loop: draw a frame, wait up to 100 ms for input, hand every queued
// key press to the App, let the App tick, and repeat until the App asks to quit.
//
// The loop sets the terminal up at its start and puts it back on every way out: quit, a
// terminal failure, and an exception unwinding through it. An ending signal quits as Ctrl+C
// does. Job control belongs to the loop, not to the App: Ctrl+Z and SIGTSTP put the terminal
// back and stop; when the process goes on (SIGCONT, also after a stop from outside) the
// terminal is set up again and the next frame is drawn in full. Runs on the UI thread.
#pragma once

#include <chrono>
#include <expected>

#include "tui/app.hpp"
#include "tui/term/terminal.hpp"

namespace kesa::tui {

inline constexpr std::chrono::milliseconds kInputWait{100};

// Hands the App back once it has asked to quit; a terminal failure ends the loop with its error.
std::expected<App, TerminalError> run_event_loop(App app, Terminal& terminal);

}  // namespace kesa::tui
