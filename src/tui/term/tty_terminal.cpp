#include "tui/term/tty_terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <system_error>

#include "core/platform/byte_io.hpp"
#include "core/platform/lifecycle.hpp"

namespace kesa::tui {
namespace {

// What the signal handlers and the terminate handler need to put the terminal back. Written
// by set-up before `g_active` is raised, read by restore; only lock-free atomics and plain
// data that does not change while active. `g_saved` holds the modes the first set-up of the
// process found, read while it was the terminal's foreground job, and is never read again.
std::atomic<int> g_tty_fd{-1};
std::atomic<int> g_out_fd{-1};
termios g_saved{};
bool g_captured = false;
std::atomic<bool> g_active{false};

// Set by handlers, taken by `read_event`; the pipe wakes its poll.
std::atomic<bool> g_resized{false};
std::atomic<bool> g_suspend{false};
std::atomic<bool> g_continued{false};
std::array<int, 2> g_wake{-1, -1};

std::once_flag g_hooks_once;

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

// Async-signal-safe: tcsetattr and write only. Runs at most once per set-up.
void restore_now() noexcept {
  if (!g_active.exchange(false)) return;
  const int tty = g_tty_fd.load();
  if (tty >= 0) ::tcsetattr(tty, TCSANOW, &g_saved);
  const int out = g_out_fd.load();
  if (out < 0) return;
  write_all_signal_safe(out, kRestoreBytes);
}

// Stops the process as SIGTSTP's default action does (the whole process group for the key,
// as the terminal driver sends it) and returns once it is continued. In an orphaned process
// group the system discards the stop and this returns at once.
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

void install_hooks() {
  lifecycle::init();
  lifecycle::set_restore_hook(restore_now);
  if (::pipe2(g_wake.data(), O_CLOEXEC | O_NONBLOCK) != 0) g_wake = {-1, -1};
  // A signal the process was told to ignore (SIGHUP under nohup) stays ignored: acting on it
  // would leave the viewer running on a terminal in normal mode, or end what should go on.
  lifecycle::catch_ending_signals(wake);
  if (!lifecycle::ignored_at_start(SIGTSTP)) handle(SIGTSTP, on_suspend_signal);
  handle(SIGCONT, on_continue_signal);
  handle(SIGWINCH, on_resize);
}

// Waits, stopped, until the process is the foreground job of its terminal. Started in the
// background (`kesa file &`), it would otherwise read the modes its shell's line editor keeps
// while reading a command (no canonical mode, no echo) and put those back on the way out. It
// stops as the terminal driver stops a background job that sets the terminal's modes; where no
// stop comes (SIGTTOU ignored or blocked, or an orphaned process group) it waits no longer, as
// that driver then lets such a job go on or fails it.
void wait_for_foreground(int tty) noexcept {
  for (;;) {
    const pid_t foreground = ::tcgetpgrp(tty);
    if (foreground < 0 || foreground == ::getpgrp()) return;
    g_continued.store(false);
    ::kill(0, SIGTTOU);
    if (!g_continued.exchange(false)) return;
  }
}

TerminalError errno_error(std::string_view what, int err) {
  std::string text(what);
  if (!text.empty()) text += ": ";
  text += std::system_category().message(err);
  return {std::move(text)};
}

}  // namespace

TtyTerminal::~TtyTerminal() {
  restore();
  close_descriptors();
}

void TtyTerminal::close_descriptors() {
  if (tty_fd_ >= 0) ::close(tty_fd_);
  if (own_out_ && out_fd_ >= 0) ::close(out_fd_);
  tty_fd_ = out_fd_ = -1;
  own_out_ = false;
}

std::expected<void, TerminalError> TtyTerminal::setup() {
  std::call_once(g_hooks_once, install_hooks);
  if (tty_fd_ < 0) {
    tty_fd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty_fd_ < 0) return std::unexpected(errno_error("cannot open /dev/tty", errno));
  }
  if (!g_captured) {
    wait_for_foreground(tty_fd_);
    if (::tcgetattr(tty_fd_, &g_saved) != 0) return std::unexpected(errno_error("", errno));
    g_captured = true;
  }
  termios raw = g_saved;
  make_raw(raw);
  if (::tcsetattr(tty_fd_, TCSANOW, &raw) != 0) return std::unexpected(errno_error("", errno));
  if (out_fd_ < 0) {
    if (::isatty(STDOUT_FILENO) == 1) {
      out_fd_ = STDOUT_FILENO;
    } else {
      out_fd_ = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
      own_out_ = out_fd_ >= 0;
      if (out_fd_ < 0) out_fd_ = tty_fd_;
    }
  }
  g_tty_fd.store(tty_fd_);
  g_out_fd.store(out_fd_);
  g_active.store(true);
  active_ = true;
  if (auto written = write(kSetupBytes); !written) {
    restore();
    return std::unexpected(written.error());
  }
  if (auto measured = size(); !measured) {
    restore();
    return std::unexpected(measured.error());
  }
  [[maybe_unused]] auto hidden = write(kHideCursor);
  return {};
}

void TtyTerminal::restore() {
  if (!active_) return;
  active_ = false;
  restore_now();
}

void TtyTerminal::suspend(SuspendBy by) {
  // Started with SIGTSTP ignored: whoever started the viewer does not want it stopped.
  if (lifecycle::ignored_at_start(SIGTSTP)) return;
  restore();
  stop_process(by == SuspendBy::kKey);
  // This continue is the caller's to act on; SIGCONT's handler has already run by now.
  g_suspend.store(false);
  g_continued.store(false);
}

std::expected<void, TerminalError> TtyTerminal::resume() {
  if (!active_) return setup();
  // Stopped and continued from outside: set up again over the modes and screen left as they
  // were, keeping the modes found at start-up for the restore.
  termios raw = g_saved;
  make_raw(raw);
  if (::tcsetattr(tty_fd_, TCSANOW, &raw) != 0) return std::unexpected(errno_error("", errno));
  if (auto written = write(kSetupBytes); !written) return written;
  [[maybe_unused]] auto hidden = write(kHideCursor);
  return {};
}

std::expected<TerminalSize, TerminalError> TtyTerminal::size() {
  winsize ws{};
  if (::ioctl(tty_fd_, TIOCGWINSZ, &ws) != 0) return std::unexpected(errno_error("", errno));
  // A terminal that reports no size (some pseudo-terminals before their first resize) is
  // drawn at the classic size rather than not at all.
  if (ws.ws_col == 0 || ws.ws_row == 0) return TerminalSize{80, 24};
  return TerminalSize{ws.ws_col, ws.ws_row};
}

std::expected<void, TerminalError> TtyTerminal::write(std::string_view bytes) {
  // Output that is full (a non-blocking descriptor) is waited for, a while at a time.
  auto write_some = [this](std::string_view rest) -> std::expected<std::size_t, TerminalError> {
    for (;;) {
      auto written = write_once(out_fd_, rest);
      if (written) return *written;
      if (written.error() != EAGAIN && written.error() != EWOULDBLOCK)
        return std::unexpected(errno_error("", written.error()));
      pollfd p{out_fd_, POLLOUT, 0};
      ::poll(&p, 1, 100);
    }
  };
  return write_whole(bytes, write_some, [] { return TerminalError{IoError::write_zero().text}; });
}

std::expected<std::optional<TermEvent>, TerminalError> TtyTerminal::read_event(
    std::chrono::milliseconds wait) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + wait;
  bool polled = false;
  while (true) {
    if (lifecycle::ending_signal() != 0) return TermEvent::of(TermEvent::Kind::kEnd);
    if (g_suspend.exchange(false)) return TermEvent::of(TermEvent::Kind::kSuspend);
    if (g_continued.exchange(false)) return TermEvent::of(TermEvent::Kind::kResume);
    if (auto event = decoder_.next()) return event;
    if (g_resized.exchange(false)) return TermEvent::of(TermEvent::Kind::kResize);
    const auto now = Clock::now();
    if (decoder_.pending() && pending_since_ && now - *pending_since_ >= kEscTimeout) {
      decoder_.expire();
      pending_since_.reset();
      continue;
    }
    if (polled && now >= deadline) return std::nullopt;
    // Rounded up: a wait cut to 0 ms short of the deadline would spin until it passes.
    auto timeout = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    if (decoder_.pending() && pending_since_) {
      timeout = std::min(timeout, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      *pending_since_ + kEscTimeout - now) +
                                      std::chrono::milliseconds(1));
    }
    if (timeout.count() < 0) timeout = std::chrono::milliseconds(0);
    polled = true;
    if (auto read = read_input(timeout); !read) return std::unexpected(read.error());
  }
}

std::expected<void, TerminalError> TtyTerminal::read_input(std::chrono::milliseconds wait) {
  std::array<pollfd, 2> fds{{{tty_fd_, POLLIN, 0}, {g_wake[0], POLLIN, 0}}};
  const int ready = ::poll(fds.data(), g_wake[0] >= 0 ? 2 : 1, static_cast<int>(wait.count()));
  if (ready < 0) {
    if (errno == EINTR) return {};
    return std::unexpected(errno_error("", errno));
  }
  if (ready == 0) return {};
  if (g_wake[0] >= 0 && (fds[1].revents & POLLIN) != 0) {
    char drain[64];
    while (::read(g_wake[0], drain, sizeof drain) > 0) {
    }
  }
  if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) return {};
  char buffer[4096];
  const ssize_t n = ::read(tty_fd_, buffer, sizeof buffer);
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN) return {};
    return std::unexpected(errno_error("", errno));
  }
  if (n == 0) {
    // A hang-up: its SIGHUP, once noted, ends the loop as a signal rather than as a failure.
    if (lifecycle::ending_signal() != 0) return {};
    return std::unexpected(TerminalError{"the terminal was closed"});
  }
  decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
  if (decoder_.pending()) {
    pending_since_ = std::chrono::steady_clock::now();
  } else {
    pending_since_.reset();
  }
  return {};
}

}  // namespace kesa::tui
