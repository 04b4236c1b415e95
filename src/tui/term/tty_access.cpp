#include "tui/term/tty_access.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>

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
// The thread in a section; 0 when none is.
std::atomic<pid_t> g_owner{0};
// The restore hook ran: the process is on its way out.
std::atomic<bool> g_closed{false};
std::atomic<bool> g_away{false};
// The terminal hung up: nothing touches it any more.
std::atomic<bool> g_hung_up{false};

// Set by handlers, taken by the loop; the pipe wakes its poll.
std::atomic<bool> g_resized{false};
std::atomic<bool> g_suspend{false};
std::atomic<bool> g_continued{false};
std::array<int, 2> g_wake{-1, -1};

std::once_flag g_install_once;

// What is left of the frame being written, published inside sections while it is written and
// then written by the restore before its own bytes. It points into the caller's frame while
// `write_frame` runs, or into `g_unsent` once a frame was left to the restore.
std::atomic<const char*> g_rest_data{nullptr};
std::atomic<std::size_t> g_rest_size{0};
// The UI thread's copy of a rest left to the restore.
std::string g_unsent;

void publish_rest(std::string_view rest) noexcept {
  g_rest_size.store(0);
  g_rest_data.store(rest.empty() ? nullptr : rest.data());
  g_rest_size.store(rest.size());
}

std::int64_t now_ms() noexcept {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1'000'000;
}

// The signals a section holds: all but the faults, which are taken where they happen.
sigset_t section_mask(bool let_ttou_through) noexcept {
  sigset_t held;
  sigfillset(&held);
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&held, fault);
  if (let_ttou_through) sigdelset(&held, SIGTTOU);
  return held;
}

// Writes as much of `bytes` as `out` takes by `deadline` (now_ms's clock), waiting for room in
// steps; answers how many bytes went. Async-signal-safe.
std::size_t write_by(int out, std::string_view bytes, std::int64_t deadline) noexcept {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(out, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) break;
    const std::int64_t left = deadline - now_ms();
    if (left <= 0) break;
    pollfd p{out, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(left < 100 ? left : 100));
  }
  return done;
}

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
  const sigset_t held = section_mask(ttou == Ttou::kLetThrough);
  ::pthread_sigmask(SIG_BLOCK, &held, &saved_);
  const pid_t self = ::gettid();
  // A fault or a handler inside this thread's own section: that section cannot end before this
  // one does.
  if (g_owner.load() == self) {
    nested_ = true;
    return;
  }
  // A section that does not end in time is stuck: the way out goes on without it.
  held_ = lifecycle::wait_until(
      [self] {
        pid_t expected = 0;
        return g_owner.compare_exchange_strong(expected, self);
      },
      kSectionWaitMs);
}

Section::~Section() {
  if (held_) g_owner.store(0);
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
  if (g_hung_up.load()) {
    publish_rest({});
    return;
  }
  if (tty >= 0) {
    if (in_background(tty)) {
      publish_rest({});
      return;
    }
    ::tcsetattr(tty, TCSANOW, &g_saved);
  }
  const int out = g_out_fd.load();
  const char* rest = g_rest_data.load();
  const std::size_t rest_size = g_rest_size.load();
  publish_rest({});
  if (out < 0) return;
  // The rest of a frame first, so that the restore is not read as part of one of its sequences.
  const std::int64_t deadline = now_ms() + kGiveUpMs;
  if (rest != nullptr && write_by(out, {rest, rest_size}, deadline) < rest_size) return;
  write_by(out, kRestoreBytes, deadline);
}

bool may_write(int tty) noexcept {
  return g_active.load() && !g_hung_up.load() && !in_background(tty);
}

int write_frame(int tty, int out, std::string_view bytes) {
  std::string_view rest = bytes;
  bool first = true;
  std::int64_t give_up_at = -1;
  for (;;) {
    {
      Section section;
      // Held by a way out, which writes what is published of this frame and ends the process:
      // the frame must outlive that write.
      if (!section.held()) continue;
      if (first) {
        first = false;
        // A rest left to a restore that has not come (the restore clears what it wrote) goes
        // first.
        if (g_rest_data.load() == nullptr) g_unsent.clear();
        if (!g_unsent.empty()) {
          g_unsent.append(rest);
          rest = g_unsent;
        }
      }
      if (!may_write(tty)) {
        publish_rest({});
        return 0;
      }
      ssize_t n = 0;
      do {
        n = ::write(out, rest.data(), rest.size());
      } while (n < 0 && errno == EINTR);
      if (n > 0) rest.remove_prefix(static_cast<std::size_t>(n));
      const bool full = n > 0 || errno == EAGAIN || errno == EWOULDBLOCK;
      if (rest.empty() || !full) {
        const int failure = rest.empty() ? 0 : n == 0 ? -1 : errno;
        publish_rest({});
        g_unsent.clear();
        return failure;
      }
      if (give_up_at >= 0 && now_ms() >= give_up_at) {
        // Left to the restore, which comes next.
        if (rest.data() >= g_unsent.data() && rest.data() < g_unsent.data() + g_unsent.size()) {
          g_unsent.erase(0, g_unsent.size() - rest.size());
        } else {
          g_unsent.assign(rest);
        }
        publish_rest(g_unsent);
        return 0;
      }
      publish_rest(rest);
    }
    if (give_up_at < 0 && (way_out_begun() || g_suspend.load())) give_up_at = now_ms() + kGiveUpMs;
    // Outside the section: every signal can be taken while the terminal makes room.
    pollfd p{out, POLLOUT, 0};
    ::poll(&p, 1, 100);
  }
}

bool hung_up() noexcept {
  g_hung_up.store(true);
  const bool ends = lifecycle::note_hangup();
  wake();
  return ends;
}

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
