#include "tui/term/tty_terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "core/platform/byte_io.hpp"
#include "core/platform/lifecycle.hpp"
#include "tui/term/tty_access.hpp"

namespace kesa::tui {
namespace {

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
  tty::forget_descriptors();
  if (tty_fd_ >= 0) ::close(tty_fd_);
  if (own_out_ && out_fd_ >= 0) ::close(out_fd_);
  tty_fd_ = out_fd_ = -1;
  own_out_ = false;
}

std::expected<void, TerminalError> TtyTerminal::setup() {
  tty::install();
  if (tty_fd_ < 0) {
    tty_fd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty_fd_ < 0) return std::unexpected(errno_error("cannot open /dev/tty", errno));
  }
  if (out_fd_ < 0) {
    // A descriptor of our own, non-blocking (see tty_access.hpp): standard output's flags are
    // shared with whoever started the viewer, so the terminal is opened again.
    constexpr int kFlags = O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
    const bool standard_out = ::isatty(STDOUT_FILENO) == 1;
    out_fd_ = ::open(standard_out ? "/proc/self/fd/1" : "/dev/tty", kFlags);
    own_out_ = out_fd_ >= 0;
    // Without one, writes block as they come.
    if (out_fd_ < 0) out_fd_ = standard_out ? STDOUT_FILENO : tty_fd_;
  }
  tty::publish_descriptors(tty_fd_, out_fd_);
  return take_terminal();
}

std::expected<void, TerminalError> TtyTerminal::take_terminal() {
  tty::set_away(true);
  auto taken = tty::take(tty_fd_);
  if (!taken) {
    tty::set_away(false);
    return std::unexpected(errno_error("", taken.error()));
  }
  // A way out has begun: the loop ends, or the process does, without the terminal.
  if (!*taken) return {};
  active_ = true;
  if (auto written = write(tty::kSetupBytes); !written) {
    restore();
    return std::unexpected(written.error());
  }
  if (auto measured = size(); !measured) {
    restore();
    return std::unexpected(measured.error());
  }
  [[maybe_unused]] auto hidden = write(tty::kHideCursor);
  tty::set_away(false);
  return {};
}

void TtyTerminal::restore() {
  active_ = false;
  tty::put_back();
  tty::set_away(false);
}

void TtyTerminal::suspend(SuspendBy by) {
  // Started with SIGTSTP ignored: whoever started the viewer does not want it stopped.
  if (lifecycle::ignored_at_start(SIGTSTP)) return;
  active_ = false;
  // What was read after the key is dropped, as a terminal drops its input when a job stops.
  if (by == SuspendBy::kKey) {
    decoder_ = KeyDecoder();
    pending_since_.reset();
  }
  tty::put_back();
  tty::set_away(true);
  // Told to end meanwhile: the loop quits instead.
  if (tty::way_out_begun()) return;
  tty::stop_process(by == SuspendBy::kKey);
  // This continue is the caller's to act on; SIGCONT's handler has already run by now.
  tty::forget_suspend_and_continue();
}

// After a suspend, or a stop and continue from outside (the modes and the screen left as they
// were): set up again, keeping the modes found at start-up for the restore.
std::expected<void, TerminalError> TtyTerminal::resume() { return take_terminal(); }

std::expected<TerminalSize, TerminalError> TtyTerminal::size() {
  winsize ws{};
  if (::ioctl(tty_fd_, TIOCGWINSZ, &ws) != 0) return std::unexpected(errno_error("", errno));
  // A terminal that reports no size (some pseudo-terminals before their first resize) is
  // drawn at the classic size rather than not at all.
  if (ws.ws_col == 0 || ws.ws_row == 0) return TerminalSize{80, 24};
  return TerminalSize{ws.ws_col, ws.ws_row};
}

std::expected<void, TerminalError> TtyTerminal::write(std::string_view bytes) {
  // Nothing is written while the terminal is not set up (suspended, or a way out has put it
  // back) or is another job's now: nothing of ours belongs on it.
  const int failure = tty::write_frame(tty_fd_, out_fd_, bytes);
  if (failure == 0) return {};
  // The terminal hung up: the loop ends as on its SIGHUP when it next reads.
  if (failure == EIO && tty::hung_up()) return {};
  if (failure < 0) return std::unexpected(TerminalError{IoError::write_zero().text});
  return std::unexpected(errno_error("", failure));
}

std::expected<std::optional<TermEvent>, TerminalError> TtyTerminal::read_event(
    std::chrono::milliseconds wait) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + wait;
  bool polled = false;
  while (true) {
    if (lifecycle::ending_signal() != 0) return TermEvent::of(TermEvent::Kind::kEnd);
    if (tty::take_suspend()) return TermEvent::of(TermEvent::Kind::kSuspend);
    if (tty::take_continued()) return TermEvent::of(TermEvent::Kind::kResume);
    if (auto event = decoder_.next()) return event;
    if (tty::take_resized()) return TermEvent::of(TermEvent::Kind::kResize);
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
  const int wake = tty::wake_fd();
  std::array<pollfd, 2> fds{{{tty_fd_, POLLIN, 0}, {wake, POLLIN, 0}}};
  const int ready = ::poll(fds.data(), wake >= 0 ? 2 : 1, static_cast<int>(wait.count()));
  if (ready < 0) {
    if (errno == EINTR) return {};
    return std::unexpected(errno_error("", errno));
  }
  if (ready == 0) return {};
  if (wake >= 0 && (fds[1].revents & POLLIN) != 0) {
    char drain[64];
    while (::read(wake, drain, sizeof drain) > 0) {
    }
  }
  if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) return {};
  char buffer[4096];
  const ssize_t n = ::read(tty_fd_, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return {};
  if (n < 0 && errno != EIO) return std::unexpected(errno_error("", errno));
  if (n <= 0) {
    // A hang-up (the end, or EIO from a terminal whose other side closed): it ends the loop as
    // its SIGHUP does, whether or not that has come yet, unless SIGHUP was ignored at start.
    if (tty::hung_up() || lifecycle::ending_signal() != 0) return {};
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
