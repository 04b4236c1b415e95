// The controlling terminal as the whole process shares it: the modes to put back, whether the
// terminal is set up, the real terminal's signal handlers, and the one door through which the UI
// thread and every way out (a fatal or a second ending signal on any thread, std::terminate)
// touch it. `TtyTerminal` is its one user on the UI thread.
//
// Sections. Setting the terminal up, each write to it and putting it back are sections: one
// thread at a time, with the signals held on that thread meanwhile, so that no way out runs on it
// half-way through one; a way out on another thread waits for the section in flight (up to
// `kSectionWaitMs`) before it puts back what is set up. A section never holds the faults
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS): a fault inside one takes the way out on
// that very thread, which then goes on without waiting for the section it interrupted. Set-up
// leaves SIGTTOU through, so that the terminal driver can still stop a job that lost the
// foreground just before it.
//
// No section waits on the terminal. Output goes through a non-blocking descriptor: a write takes
// what the terminal has room for, and the wait for more room (`write_frame`) is outside any
// section, with every signal deliverable, so a terminal that stops reading never keeps a signal
// from the process. Until a frame is written whole, what is left of it is published: a way out
// writes that rest before the restore, so the restore sequence comes last and whole. Once the
// loop is wanted elsewhere (an ending signal noted, a way out begun, a suspend asked for), a
// frame gets `kGiveUpMs` more; what the terminal has not taken by then is kept for the restore,
// which, with the rest, gets `kGiveUpMs` in all and is then given up.
//
// Once a way out has begun (the restore hook ran, or an ending signal was noted), nothing sets
// the terminal up again: a set-up in flight ends before the way out puts the terminal back, or
// it is refused and changes nothing.
//
// The foreground. The terminal belongs to its foreground job. `take` waits until the process is
// that job, stopping as the terminal driver stops a background job that sets the terminal's
// modes; putting back and writing do nothing while another job has the terminal (its shell took
// it when this job stopped, and keeps it in modes of its own), so the process never stops on
// its way out.
//
// Away. From a suspend until the terminal is set up again, and while a set-up waits for the
// foreground, the viewer is away: its loop cannot take the quit path, so an ending signal ends
// the process at once (lifecycle's `end_now`: what is set up put back, registered paths removed,
// death by that signal) instead of waking the loop.
//
// Handlers touch only atomics, the wake pipe and the terminal's descriptors (tcgetpgrp,
// tcsetattr, write, poll), and call pthread_sigmask, gettid, clock_gettime, nanosleep, kill and
// the lifecycle's ways out.
#pragma once

#include <termios.h>

#include <csignal>
#include <expected>
#include <string_view>

namespace kesa::tui::tty {

// The bytes of set-up and restore, in order.
inline constexpr std::string_view kSetupBytes = "\x1b[?1049h\x1b[?2004h\x1b[2J";
inline constexpr std::string_view kHideCursor = "\x1b[?25l";
inline constexpr std::string_view kRestoreBytes = "\x1b[?2004l\x1b[?1049l\x1b[?25h";

// How long a way out waits for a section in flight on another thread; longer than any section
// takes, now that none waits on the terminal.
inline constexpr int kSectionWaitMs = 2000;
// How long a frame, once the loop is wanted elsewhere, and the restore each wait for a terminal
// that takes nothing.
inline constexpr int kGiveUpMs = 1000;
// How long a set-up in the background waits, before it stops, for the signals that came with the
// SIGCONT that let it go on: `kill %1` sends SIGTERM and SIGCONT to a stopped job, and a handler
// on another thread may not have taken the first yet.
inline constexpr int kSignalGraceMs = 100;

// Holds the terminal for one section (see above). Every signal but the faults is held on this
// thread meanwhile, SIGTTOU too unless `kLetThrough`. Taken on the thread that already holds it
// (a handler that interrupted a section), it goes on at once.
class Section {
 public:
  enum class Ttou : bool { kHeld, kLetThrough };
  explicit Section(Ttou ttou = Ttou::kHeld) noexcept;
  ~Section();
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;

  // Whether this thread has the terminal; false when the wait for another section timed out.
  bool held() const { return held_ || nested_; }

 private:
  sigset_t saved_{};
  bool held_ = false;
  bool nested_ = false;
};

// Installs the handlers and the restore hook, once per process.
void install();

// The descriptors a way out puts back through: the terminal's, and the one set-up and frames are
// written to. `forget_descriptors` before they are closed.
void publish_descriptors(int tty, int out) noexcept;
void forget_descriptors() noexcept;

// Whether a way out has begun.
bool way_out_begun() noexcept;

// Switches raw mode on, once the process is the terminal's foreground job, reading the modes to
// put back at the first call of the process. True when it did; false when a way out has begun,
// with nothing changed; the error number when the terminal refused.
std::expected<bool, int> take(int tty) noexcept;

// Puts the terminal back if it is set up, unless another job has it now; either way it is no
// longer set up.
void put_back() noexcept;

// Whether, inside a section, the terminal is set up and this process's to write to.
bool may_write(int tty) noexcept;

// Writes `bytes` to `out` (non-blocking, see above) while the terminal is set up and this
// process's; nothing while it is not. UI thread only. Answers 0 when every byte was written or
// the rest was left to the restore; otherwise the error number of the write, or -1 for a write
// that took nothing.
int write_frame(int tty, int out, std::string_view bytes);

// The terminal hung up (reading it found its end, or a write found it gone): nothing is set on
// it or written to it any more, by the loop or by a way out, and the process ends as on SIGHUP
// where SIGHUP ends it (lifecycle's `note_hangup`, which answers whether it does).
bool hung_up() noexcept;

void set_away(bool away) noexcept;

// Stops the process as SIGTSTP's default action does (the whole process group for the key, as
// the terminal driver sends it) and returns once it is continued. In an orphaned process group
// the system discards the stop and this returns at once.
void stop_process(bool whole_job) noexcept;

// What the handlers noted since the last call: SIGTSTP, SIGCONT, SIGWINCH.
bool take_suspend() noexcept;
bool take_continued() noexcept;
bool take_resized() noexcept;
// Forgets a SIGTSTP and a SIGCONT noted meanwhile.
void forget_suspend_and_continue() noexcept;

// The pipe's end that a handler writes to, to wake the loop's poll; -1 without one.
int wake_fd() noexcept;

}  // namespace kesa::tui::tty
