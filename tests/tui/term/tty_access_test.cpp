// The terminal's one owner where it decides, on a pseudo-terminal that is the controlling
// terminal of a child of its own: a set-up after the restore hook ran is refused and changes no
// mode; while another job is the terminal's foreground job nothing is written and nothing is put
// back; a frame waits for a way out that has the terminal, and is not written after it; a fault
// inside a section is taken there and puts the terminal back like any other way out.
#include "tui/term/tty_access.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/platform/lifecycle.hpp"

namespace kesa::tui::tty {
namespace {

int g_master = -1;
int g_slave = -1;
termios g_original{};

// In the child: a new session whose controlling terminal is a fresh pseudo-terminal, published
// as the terminal to set up and write to.
void own_terminal() {
  if (::openpty(&g_master, &g_slave, nullptr, nullptr, nullptr) != 0) std::_Exit(90);
  if (::setsid() < 0 || ::ioctl(g_slave, TIOCSCTTY, 0) != 0) std::_Exit(91);
  ::fcntl(g_master, F_SETFL, O_NONBLOCK);
  ::tcgetattr(g_slave, &g_original);
  install();
  publish_descriptors(g_slave, g_slave);
}

bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

termios modes() {
  termios now{};
  ::tcgetattr(g_slave, &now);
  return now;
}

// What the terminal's other side has been sent so far.
std::string drained() {
  std::string out;
  char buffer[4096];
  for (;;) {
    pollfd p{g_master, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) return out;
    const ssize_t n = ::read(g_master, buffer, sizeof buffer);
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// Runs after the fatal signal's way out (it is the action that was there before).
void after_the_way_out(int) {
  if ((modes().c_lflag & ICANON) == 0) std::_Exit(2);
  auto taken = take(g_slave);
  if (!taken) std::_Exit(3);
  if (*taken) std::_Exit(4);
  if (!same_modes(modes(), g_original)) std::_Exit(5);
  std::_Exit(0);
}

// Each case runs in a fresh process of its own: the handlers are installed once per process.
class TtyAccessDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(TtyAccessDeathTest, ASetUpAfterTheRestoreHookRanIsRefusedAndChangesNoMode) {
  EXPECT_EXIT(
      {
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        action.sa_handler = after_the_way_out;
        ::sigaction(SIGUSR1, &action, nullptr);
        own_terminal();
        auto taken = take(g_slave);
        if (!taken || !*taken || (modes().c_lflag & ICANON) != 0) std::_Exit(1);
        ::raise(SIGUSR1);
        std::_Exit(6);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(TtyAccessDeathTest, WhileAnotherJobHasTheTerminalNothingIsWrittenOrPutBack) {
  EXPECT_EXIT(
      {
        own_terminal();
        auto taken = take(g_slave);
        if (!taken || !*taken) std::_Exit(1);
        if (write_frame(g_slave, g_slave, "first frame") != 0) std::_Exit(2);
        if (drained().find("first frame") == std::string::npos) std::_Exit(3);
        // Another job of the session takes the terminal, in modes of its own.
        const pid_t other = ::fork();
        if (other == 0) {
          ::setpgid(0, 0);
          ::pause();
          std::_Exit(0);
        }
        ::setpgid(other, other);
        ::signal(SIGTTOU, SIG_IGN);
        if (::tcsetpgrp(g_slave, other) != 0) std::_Exit(4);
        termios theirs = g_original;
        theirs.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
        ::tcsetattr(g_slave, TCSANOW, &theirs);
        ::signal(SIGTTOU, SIG_DFL);

        const int written = write_frame(g_slave, g_slave, "second frame");
        put_back();
        const std::string sent = drained();
        const bool modes_kept = same_modes(modes(), theirs);
        ::kill(other, SIGKILL);
        if (written != 0) std::_Exit(5);
        if (sent.find("second frame") != std::string::npos) std::_Exit(6);
        if (sent.find(kRestoreBytes) != std::string::npos) std::_Exit(7);
        if (!modes_kept) std::_Exit(8);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The system call a thread is in, as its /proc file `path` says; -1 when it runs or cannot be
// read.
long syscall_in(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[32] = {};
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  return n > 0 && text[0] >= '0' && text[0] <= '9' ? std::strtol(text, nullptr, 10) : -1;
}

// The system call a thread of this process is in.
long syscall_of(pid_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/syscall", static_cast<int>(tid));
  return syscall_in(path);
}

// A way out on one thread has the terminal while the UI thread comes to write a frame: the
// frame waits (its thread sleeps between tries for the terminal) instead of being written
// beside the restore, and once the terminal is put back it is not written at all.
TEST_F(TtyAccessDeathTest, AFrameWaitsForAWayOutInFlightAndIsThenNotWritten) {
  EXPECT_EXIT(
      {
        own_terminal();
        auto taken = take(g_slave);
        if (!taken || !*taken) std::_Exit(1);
        std::atomic<pid_t> ui_tid{0};
        std::atomic<bool> written{false};
        std::thread ui;
        {
          Section way_out;
          ui = std::thread([&] {
            ui_tid.store(::gettid());
            write_frame(g_slave, g_slave, "a frame");
            written.store(true);
          });
          // Until the frame is written, or its thread sleeps waiting for the terminal.
          for (;;) {
            if (written.load()) std::_Exit(2);
            const pid_t tid = ui_tid.load();
            const long call = tid == 0 ? -1 : syscall_of(tid);
            if (call == SYS_nanosleep || call == SYS_clock_nanosleep) break;
            ::usleep(1000);
          }
          put_back();
        }
        ui.join();
        if (drained() != kRestoreBytes) std::_Exit(3);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A real fault (not a signal sent, which a section could hold until it ends): the system would
// end a thread that holds it by the default action at once, with the terminal left raw.
TEST_F(TtyAccessDeathTest, AFaultInsideASectionPutsTheTerminalBackFirst) {
  EXPECT_EXIT(
      {
        if (::openpty(&g_master, &g_slave, nullptr, nullptr, nullptr) != 0) std::_Exit(90);
        if (::setsid() < 0 || ::ioctl(g_slave, TIOCSCTTY, 0) != 0) std::_Exit(91);
        ::fcntl(g_master, F_SETFL, O_NONBLOCK);
        ::tcgetattr(g_slave, &g_original);
        const pid_t faulting = ::fork();
        if (faulting == 0) {
          install();
          publish_descriptors(g_slave, g_slave);
          auto taken = take(g_slave);
          if (!taken || !*taken) std::_Exit(1);
          Section section;
          __builtin_trap();
        }
        int status = 0;
        ::waitpid(faulting, &status, 0);
        if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGILL) std::_Exit(2);
        if (!same_modes(modes(), g_original)) std::_Exit(3);
        if (!drained().ends_with(kRestoreBytes)) std::_Exit(4);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Whether thread `tid` of process `pid` is waiting in poll: for room on a full terminal, here.
bool in_poll(pid_t pid, pid_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/task/%d/syscall", static_cast<int>(pid),
                static_cast<int>(tid));
  const long call = syscall_in(path);
#ifdef SYS_poll
  if (call == SYS_poll) return true;
#endif
  return call == SYS_ppoll;
}

bool asleep(pid_t pid, pid_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/task/%d/syscall", static_cast<int>(pid),
                static_cast<int>(tid));
  const long call = syscall_in(path);
  return call == SYS_nanosleep || call == SYS_clock_nanosleep;
}

bool modes_put_back() { return same_modes(modes(), g_original); }

// A descriptor of the terminal of its own, non-blocking, for frames and the restore to be written
// through, as the viewer writes them.
int nonblocking_out() {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", g_slave);
  return ::open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
}

// Everything the terminal's other side is sent until `ended` holds and nothing more comes.
template <typename Ended>
std::string drained_until(Ended ended) {
  std::string out;
  char buffer[65536];
  for (;;) {
    const bool over = ended();
    pollfd p{g_master, POLLIN, 0};
    if (::poll(&p, 1, over ? 200 : 10) > 0) {
      const ssize_t n = ::read(g_master, buffer, sizeof buffer);
      if (n > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
    }
    if (over) return out;
  }
}

// A frame far larger than a terminal holds, of bytes the terminal passes as they are in either
// mode (no line feeds), none of them alike over a stretch.
std::string big_frame() {
  std::string frame;
  for (int i = 0; frame.size() < (1u << 20); ++i) frame += "<" + std::to_string(i) + ">";
  return frame;
}

// The way out of the loop on a terminal that stopped reading while a frame was cut: the frame's
// rest is left to the restore, which finds the terminal full. Once the terminal reads again
// (only after the restore has begun: the modes are back and it waits for room), it receives the
// whole frame and then the restore sequence, nothing lost and nothing in between.
TEST_F(TtyAccessDeathTest, TheRestoreOnAFullTerminalComesWholeAfterTheRestOfTheFrame) {
  EXPECT_EXIT(
      {
        own_terminal();
        const int out = nonblocking_out();
        publish_descriptors(g_slave, out);
        auto taken = take(g_slave);
        if (!taken || !*taken) std::_Exit(1);
        const std::string frame = big_frame();
        std::atomic<pid_t> ui_tid{0};
        std::atomic<bool> done{false};
        // An ending signal noted: the frame gets its time and is then left to the restore.
        lifecycle::note_ending_signal(SIGTERM);
        std::thread ui([&] {
          ui_tid.store(::gettid());
          if (write_frame(g_slave, out, frame) != 0) std::_Exit(2);
          put_back();
          done.store(true);
        });
        while (!done.load() && !(modes_put_back() && in_poll(::getpid(), ui_tid.load()))) {
          ::usleep(200);
        }
        const std::string sent = drained_until([&] { return done.load(); });
        ui.join();
        if (sent.size() < frame.size() + kRestoreBytes.size()) std::_Exit(3);
        if (!sent.ends_with(kRestoreBytes)) std::_Exit(4);
        if (sent != frame + std::string(kRestoreBytes)) std::_Exit(5);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A fault inside a section on another thread while the UI thread waits for room for a frame:
// the way out goes on at once on the faulting thread (it never sleeps waiting for the section it
// interrupted), and the terminal, once it reads again, receives the rest of the frame and then
// the restore.
TEST_F(TtyAccessDeathTest, AFaultInASectionOnAFullTerminalRestoresAtOnceAfterTheFrame) {
  EXPECT_EXIT(
      {
        if (::openpty(&g_master, &g_slave, nullptr, nullptr, nullptr) != 0) std::_Exit(90);
        if (::setsid() < 0 || ::ioctl(g_slave, TIOCSCTTY, 0) != 0) std::_Exit(91);
        ::fcntl(g_master, F_SETFL, O_NONBLOCK);
        ::tcgetattr(g_slave, &g_original);
        const std::string frame = big_frame();
        int go[2];
        if (::pipe(go) != 0) std::_Exit(92);
        const pid_t faulting = ::fork();
        if (faulting == 0) {
          install();
          const int out = nonblocking_out();
          publish_descriptors(g_slave, out);
          auto taken = take(g_slave);
          if (!taken || !*taken) std::_Exit(1);
          std::atomic<pid_t> ui_tid{0};
          std::thread ui([&] {
            ui_tid.store(::gettid());
            write_frame(g_slave, out, frame);
            std::_Exit(2);
          });
          // Without sleeping: a sleep of this thread would read as a wait for a section.
          while (!in_poll(::getpid(), ui_tid.load())) std::this_thread::yield();
          char byte = 0;
          if (::read(go[0], &byte, 1) != 1) std::_Exit(93);  // the test watches this thread
          Section section;
          __builtin_trap();
        }
        bool slept = false;
        int status = 0;
        bool gone = false;
        const auto ended = [&] {
          gone = gone || ::waitpid(faulting, &status, WNOHANG) == faulting;
          return gone;
        };
        while (modes_put_back()) {
          if (ended()) std::_Exit(9);
          ::usleep(200);
        }
        if (::write(go[1], "g", 1) != 1) std::_Exit(94);
        while (!modes_put_back()) {
          slept = slept || asleep(faulting, faulting);
          if (ended()) std::_Exit(3);
        }
        while (!in_poll(faulting, faulting)) {
          if (ended()) std::_Exit(4);
          ::usleep(200);
        }
        const std::string sent = drained_until(ended);
        if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGILL) std::_Exit(5);
        if (slept) std::_Exit(6);
        if (!sent.ends_with(kRestoreBytes)) std::_Exit(7);
        // What the terminal took before it was full, then the rest, then the restore.
        if (sent.size() != frame.size() + kRestoreBytes.size() || !sent.starts_with(frame)) {
          std::_Exit(8);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kesa::tui::tty
