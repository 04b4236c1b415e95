// The real terminal: raw mode on the controlling terminal, keys read from /dev/tty (so that
// `cmd | kesa` still takes keys), output to standard output's terminal or, when that is not a
// terminal, to /dev/tty, through a non-blocking descriptor of its own (a terminal that stops
// reading never holds the viewer; see tty_access.hpp), the window size from TIOCGWINSZ and
// SIGWINCH, and a short wait for the rest of an escape sequence. Keys read after Ctrl+Z are
// dropped, as a terminal drops its input when a job stops.
//
// Set-up also arms the process-wide signal handling (tty_access.hpp): the terminal's restore is
// the restore hook of lifecycle.hpp, so every way out that skips the quit path (a fatal signal,
// std::terminate, a second ending signal) puts the terminal back before anything else. The ending
// signals are caught there and reach the event loop as a kEnd event through the same pipe that
// wakes its poll for SIGWINCH, so they take the loop's quit path; `main` then ends the process by
// the signal. SIGTSTP and SIGCONT reach the loop as kSuspend and kResume (outside the loop SIGTSTP
// stops the process at once). A signal that was ignored when the process started stays ignored.
//
// While the viewer is suspended, or waits to be the terminal's foreground job, its loop cannot
// quit: an ending signal then ends the process at once, touching nothing it already put back.
// Once a way out has begun, the terminal is never set up again, and nothing is written to it.
//
// The modes put back on every way out, and on a stop, are those the first set-up of the
// process found, read only once the process is the terminal's foreground job (started in the
// background it stops until it is brought forward). Set-up after a stop never reads them
// again: while the job was away its shell had the terminal in modes of its own. Nothing is put
// back, or written, while another job has the terminal.
//
// One per process at a time, owned by the UI thread.
#pragma once

#include <chrono>
#include <optional>

#include "tui/term/key_decoder.hpp"
#include "tui/term/terminal.hpp"

namespace kesa::tui {

class TtyTerminal final : public Terminal {
 public:
  TtyTerminal() = default;
  ~TtyTerminal() override;
  TtyTerminal(const TtyTerminal&) = delete;
  TtyTerminal& operator=(const TtyTerminal&) = delete;

  std::expected<void, TerminalError> setup() override;
  void restore() override;
  std::expected<TerminalSize, TerminalError> size() override;
  std::expected<std::optional<TermEvent>, TerminalError> read_event(
      std::chrono::milliseconds wait) override;
  std::expected<void, TerminalError> write(std::string_view bytes) override;
  void suspend(SuspendBy by) override;
  std::expected<void, TerminalError> resume() override;

 private:
  // Raw mode and the set-up sequences, once in the foreground; nothing once a way out has begun.
  std::expected<void, TerminalError> take_terminal();
  std::expected<void, TerminalError> read_input(std::chrono::milliseconds wait);
  void close_descriptors();

  int tty_fd_ = -1;  // /dev/tty: keys and raw mode
  int out_fd_ = -1;  // standard output, or a second /dev/tty descriptor
  bool own_out_ = false;
  bool active_ = false;
  KeyDecoder decoder_;
  std::optional<std::chrono::steady_clock::time_point> pending_since_;
};

}  // namespace kesa::tui
