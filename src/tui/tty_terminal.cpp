#include "tui/tty_terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>

namespace kesa::tui {
namespace {

// What the signal handlers and the terminate handler need to put the terminal back. Written
// by set-up before `g_active` is raised, read by restore; only lock-free atomics and plain
// data that does not change while active.
std::atomic<int> g_tty_fd{-1};
std::atomic<int> g_out_fd{-1};
termios g_saved{};
std::atomic<bool> g_active{false};

std::atomic<bool> g_resized{false};
std::array<int, 2> g_wake{-1, -1};  // SIGWINCH wakes the poll through this pipe

std::once_flag g_hooks_once;
constexpr std::array<int, 8> kRestoreSignals = {SIGTERM, SIGHUP, SIGINT, SIGSEGV,
                                               SIGABRT, SIGBUS, SIGFPE, SIGILL};
std::array<struct sigaction, kRestoreSignals.size()> g_previous{};
std::terminate_handler g_previous_terminate = nullptr;

// Async-signal-safe: tcsetattr and write only. Runs at most once per set-up.
void restore_now() noexcept {
  if (!g_active.exchange(false)) return;
  const int tty = g_tty_fd.load();
  if (tty >= 0) ::tcsetattr(tty, TCSANOW, &g_saved);
  const int out = g_out_fd.load();
  if (out < 0) return;
  std::string_view rest = kRestoreBytes;
  while (!rest.empty()) {
    const ssize_t n = ::write(out, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

void on_restore_signal(int sig) {
  const int saved_errno = errno;
  restore_now();
  // Hand the signal to what was there before (normally the default: the process ends with
  // the signal's status). It is blocked while this handler runs, so it arrives on return.
  for (std::size_t i = 0; i < kRestoreSignals.size(); ++i) {
    if (kRestoreSignals[i] == sig) ::sigaction(sig, &g_previous[i], nullptr);
  }
  ::raise(sig);
  errno = saved_errno;
}

void on_resize(int) {
  const int saved_errno = errno;
  g_resized.store(true);
  if (g_wake[1] >= 0) {
    [[maybe_unused]] const ssize_t n = ::write(g_wake[1], "w", 1);
  }
  errno = saved_errno;
}

void on_terminate() {
  restore_now();
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

void install_hooks() {
  if (::pipe2(g_wake.data(), O_CLOEXEC | O_NONBLOCK) != 0) g_wake = {-1, -1};
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = on_restore_signal;
  for (std::size_t i = 0; i < kRestoreSignals.size(); ++i) {
    // A signal the process was told to ignore (SIGHUP under nohup) stays ignored: restoring
    // the terminal for it would leave the viewer running on a terminal in normal mode.
    if (::sigaction(kRestoreSignals[i], nullptr, &g_previous[i]) == 0 &&
        g_previous[i].sa_handler == SIG_IGN) {
      continue;
    }
    ::sigaction(kRestoreSignals[i], &action, &g_previous[i]);
  }
  struct sigaction winch {};
  sigemptyset(&winch.sa_mask);
  winch.sa_handler = on_resize;
  winch.sa_flags = SA_RESTART;
  ::sigaction(SIGWINCH, &winch, nullptr);
  g_previous_terminate = std::set_terminate(on_terminate);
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
  termios saved{};
  if (::tcgetattr(tty_fd_, &saved) != 0) return std::unexpected(errno_error("", errno));
  termios raw = saved;
  ::cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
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
  g_saved = saved;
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

std::expected<TerminalSize, TerminalError> TtyTerminal::size() {
  winsize ws{};
  if (::ioctl(tty_fd_, TIOCGWINSZ, &ws) != 0) return std::unexpected(errno_error("", errno));
  // A terminal that reports no size (some pseudo-terminals before their first resize) is
  // drawn at the classic size rather than not at all.
  if (ws.ws_col == 0 || ws.ws_row == 0) return TerminalSize{80, 24};
  return TerminalSize{ws.ws_col, ws.ws_row};
}

std::expected<void, TerminalError> TtyTerminal::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(out_fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{out_fd_, POLLOUT, 0};
      ::poll(&p, 1, 100);
      continue;
    }
    if (n < 0) return std::unexpected(errno_error("", errno));
    if (n == 0) return std::unexpected(TerminalError{"failed to write whole buffer"});
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<std::optional<TermEvent>, TerminalError> TtyTerminal::read_event(
    std::chrono::milliseconds wait) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + wait;
  bool polled = false;
  while (true) {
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
  if (n == 0) return std::unexpected(TerminalError{"the terminal was closed"});
  decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
  if (decoder_.pending()) {
    pending_since_ = std::chrono::steady_clock::now();
  } else {
    pending_since_.reset();
  }
  return {};
}

}  // namespace kesa::tui
