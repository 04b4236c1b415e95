#include "tui/term/tty_access.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "core/platform/byte_io.hpp"
#include "core/platform/lifecycle.hpp"

namespace kesa::tui::tty {
namespace {

// The descriptors, published before the terminal is set up and forgotten before they close.
std::atomic<int> g_tty_fd{-1};
std::atomic<int> g_out_fd{-1};
// The modes the first set-up of the process found, read while it was the terminal's foreground
// job, and never read again: while the job was away its shell had the terminal in modes of its
// own. Written inside a section before `g_active` is raised; `g_captured` is the UI thread's.
termios g_saved{};
bool g_captured = false;
// Set up: raw mode, the alternate screen; what a way out puts back.
std::atomic<bool> g_active{false};
// A section is in flight.
std::atomic<bool> g_busy{false};
// The restore hook ran: the process is on its way out.
std::atomic<bool> g_closed{false};
std::atomic<bool> g_away{false};

// Set by handlers, taken by the loop; the pipe wakes its poll.
std::atomic<bool> g_resized{false};
std::atomic<bool> g_suspend{false};
std::atomic<bool> g_continued{false};
std::array<int, 2> g_wake{-1, -1};

std::once_flag g_install_once;

// Whether another process group is the terminal's foreground job. A terminal without one, or one
// that is not the controlling terminal, lets any job set it, as the driver does.
bool in_background(int tty) noexcept {
  const pid_t foreground = ::tcgetpgrp(tty);
  return foreground > 0 && foreground != ::getpgrp();
}

void make_raw(termios& modes) {
  ::cfmakeraw(&modes);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
}

void wake() noexcept {
  if (g_wake[1] >= 0) {
    [[maybe_unused]] const ssize_t n = ::write(g_wake[1], "w", 1);
  }
}

// The restore hook: every way out that skips the quit path.
void on_way_out() noexcept {
  g_closed.store(true);
  put_back();
}

// The first ending signal: the loop takes the quit path, unless it is away and cannot.
void on_ending() noexcept {
  if (g_away.load()) lifecycle::end_now(lifecycle::ending_signal());
  wake();
}

void on_suspend_signal(int) {
  const int saved_errno = errno;
  if (g_active.load()) {
    g_suspend.store(true);
    wake();
  } else {
    stop_process(false);
  }
  errno = saved_errno;
}

void on_continue_signal(int) {
  const int saved_errno = errno;
  g_continued.store(true);
  wake();
  errno = saved_errno;
}

void on_resize(int) {
  const int saved_errno = errno;
  g_resized.store(true);
  wake();
  errno = saved_errno;
}

void handle(int sig, void (*handler)(int)) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  ::sigaction(sig, &action, nullptr);
}

void install_once() {
  lifecycle::init();
  lifecycle::set_restore_hook(on_way_out);
  if (::pipe2(g_wake.data(), O_CLOEXEC | O_NONBLOCK) != 0) g_wake = {-1, -1};
  // A signal the process was told to ignore (SIGHUP under nohup) stays ignored: acting on it
  // would leave the viewer running on a terminal in normal mode, or end what should go on.
  lifecycle::catch_ending_signals(on_ending);
  if (!lifecycle::ignored_at_start(SIGTSTP)) handle(SIGTSTP, on_suspend_signal);
  handle(SIGCONT, on_continue_signal);
  handle(SIGWINCH, on_resize);
}

}  // namespace

Section::Section(Ttou ttou) noexcept {
  sigset_t all;
  sigfillset(&all);
  if (ttou == Ttou::kLetThrough) sigdelset(&all, SIGTTOU);
  ::pthread_sigmask(SIG_BLOCK, &all, &saved_);
  // A section that does not end in time is stuck (a write to a terminal that takes no output):
  // the way out goes on without it.
  held_ = lifecycle::wait_until(
      [] {
        bool expected = false;
        return g_busy.compare_exchange_strong(expected, true);
      },
      kSectionWaitMs);
}

Section::~Section() {
  if (held_) g_busy.store(false);
  // A signal that arrived meanwhile is delivered here, with the section ended.
  ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

void install() { std::call_once(g_install_once, install_once); }

void publish_descriptors(int tty, int out) noexcept {
  Section section;
  g_tty_fd.store(tty);
  g_out_fd.store(out);
}

void forget_descriptors() noexcept { publish_descriptors(-1, -1); }

bool way_out_begun() noexcept { return g_closed.load() || lifecycle::ending_signal() != 0; }

std::expected<bool, int> take(int tty) noexcept {
  bool wait_for_foreground = true;
  for (;;) {
    {
      Section section(Section::Ttou::kLetThrough);
      // Read after the section is held: a way out that began before has finished with the
      // terminal, and one that begins now waits for this set-up and then puts it back.
      if (way_out_begun()) return false;
      if (!wait_for_foreground || !in_background(tty)) {
        if (!g_captured) {
          if (::tcgetattr(tty, &g_saved) != 0) return std::unexpected(errno);
          g_captured = true;
        }
        termios raw = g_saved;
        make_raw(raw);
        if (::tcsetattr(tty, TCSANOW, &raw) != 0) return std::unexpected(errno);
        g_active.store(true);
        return true;
      }
    }
    if (lifecycle::wait_until(way_out_begun, kSignalGraceMs)) return false;
    // Stopped as the driver stops a background job that sets the modes, until it is continued.
    // Where no stop comes (SIGTTOU ignored or blocked, or an orphaned process group) the driver
    // lets such a job go on or fails it: the next round sets the modes without waiting.
    g_continued.store(false);
    ::kill(0, SIGTTOU);
    wait_for_foreground = lifecycle::wait_until([] { return g_continued.load(); }, kSignalGraceMs);
    g_continued.store(false);
  }
}

void put_back() noexcept {
  Section section;
  if (!g_active.exchange(false)) return;
  const int tty = g_tty_fd.load();
  if (tty >= 0) {
    if (in_background(tty)) return;
    ::tcsetattr(tty, TCSANOW, &g_saved);
  }
  const int out = g_out_fd.load();
  if (out >= 0) write_all_signal_safe(out, kRestoreBytes);
}

bool may_write(int tty) noexcept { return g_active.load() && !in_background(tty); }

void set_away(bool away) noexcept { g_away.store(away); }

void stop_process(bool whole_job) noexcept {
  struct sigaction fallback {};
  struct sigaction ours {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(SIGTSTP, &fallback, &ours);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, SIGTSTP);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  if (whole_job) {
    ::kill(0, SIGTSTP);
  } else {
    ::raise(SIGTSTP);
  }
  ::sigaction(SIGTSTP, &ours, nullptr);
}

bool take_suspend() noexcept { return g_suspend.exchange(false); }
bool take_continued() noexcept { return g_continued.exchange(false); }
bool take_resized() noexcept { return g_resized.exchange(false); }

void forget_suspend_and_continue() noexcept {
  g_suspend.store(false);
  g_continued.store(false);
}

int wake_fd() noexcept { return g_wake[0]; }

}  // namespace kesa::tui::tty
