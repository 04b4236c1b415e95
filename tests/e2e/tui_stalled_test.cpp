// The terminal viewer on a terminal that stops reading (a hung emulator, a stalled line): the
// test stops reading the pseudo-terminal's other side and pages down until the viewer can write
// no more of its frame. Every ending or fatal signal must still end it, by that signal, with the
// terminal's modes put back (the bytes of the restore are given up after a bounded try), and a
// stop must still stop it.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/tui_shell.hpp"
#include "support/process.hpp"
#include "support/pty_kesa.hpp"
#include "support/time_scale.hpp"

namespace kesa::test {
namespace {

using namespace std::chrono_literals;

// Keys typed but not yet read by the viewer.
int unread_keys(const PtyKesa& k) {
  int n = 0;
  ::ioctl(k.slave(), FIONREAD, &n);
  return n;
}

// Pages down, one key at a time while the viewer reads them, without reading what it draws,
// until a key stays unread: the viewer is held in a frame the terminal does not take. (A key
// that a slow machine only seems to leave unread would just be read later; the viewer then gets
// held by the next frames, with nothing more typed.)
::testing::AssertionResult stall(const PtyKesa& k) {
  for (int i = 0; i < 400; ++i) {
    k.send("\x1b[6~");
    if (!eventually([&] { return unread_keys(k) == 0; }, 1s)) return ::testing::AssertionSuccess();
    // Time for the page to come and be drawn, so that keys do not all go into one frame.
    std::this_thread::sleep_for(20ms);
  }
  PtyKesa& m = const_cast<PtyKesa&>(k);
  m.read_until([] { return false; }, std::chrono::milliseconds(500));
  return ::testing::AssertionFailure()
         << "the viewer read every key: its frames all went " << m.output().size() << " "
         << fmt::format("{:?}", m.output().substr(m.output().size() - 3000));
}

// Rows whose every page differs from the one before in every cell (a page is not a multiple of
// 23 rows), so each page down is a frame of some kilobytes.
std::string many_events() {
  std::string log;
  for (int n = 1; n <= 20000; ++n)
    log += fmt::format(R"({{"level":"info","msg":"event {} {}"}})", n,
                       std::string(60, static_cast<char>('a' + n % 23))) +
           "\n";
  return log;
}

class TuiStalled : public ::testing::Test {
 protected:
  void SetUp() override { file = dir.write("app.jsonl", many_events()); }
  TempDir dir;
  std::string file;
};

TEST_F(TuiStalled, EveryEndingOrFatalSignalEndsAViewerHeldByATerminalThatDoesNotRead) {
  enum class To { kProcess, kMainThread, kWorker };
  struct Case {
    const char* name;
    int signal;
    To to = To::kProcess;
  };
  for (const Case& c : std::vector<Case>{{"SIGTERM", SIGTERM},
                                         {"SIGINT", SIGINT},
                                         {"SIGHUP", SIGHUP},
                                         {"SIGQUIT", SIGQUIT},
                                         {"SIGUSR1 on a worker", SIGUSR1, To::kWorker},
                                         {"SIGTERM on the main thread", SIGTERM, To::kMainThread},
                                         // A fault's signal; a sanitizer's report of SIGSEGV would
                                         // itself wait on the terminal.
                                         {"SIGILL on the main thread", SIGILL, To::kMainThread}}) {
    SCOPED_TRACE(c.name);
    PtyKesa k(file);
    ASSERT_TRUE(k.started());
    ASSERT_TRUE(k.read_until([&] { return k.output().find("event 2 ") != std::string::npos; }));
    ASSERT_TRUE(stall(k));

    switch (c.to) {
      case To::kProcess:
        ::kill(k.pid(), c.signal);
        break;
      case To::kMainThread:
        ::syscall(SYS_tgkill, k.pid(), k.pid(), c.signal);
        break;
      case To::kWorker: {
        // ThreadSanitizer runs a handler only once the thread that took the signal enters its
        // runtime again, which an idle worker may not do while the test waits.
        if (kThreadSanitizer) {
          ::syscall(SYS_tgkill, k.pid(), k.pid(), c.signal);
          break;
        }
        const pid_t worker = a_worker(k.pid());
        ASSERT_GT(worker, 0) << "the viewer runs a worker thread";
        ::syscall(SYS_tgkill, k.pid(), worker, c.signal);
        break;
      }
    }
    // Still not read: the process must end by itself.
    if (!eventually([&] { return k.state() == 'Z'; }, 20s)) {
      ADD_FAILURE() << "the viewer did not end; its state: " << k.state();
      continue;
    }
    ASSERT_TRUE(k.wait_exit());
    ASSERT_TRUE(WIFSIGNALED(k.status())) << "exited with " << WEXITSTATUS(k.status());
    EXPECT_EQ(WTERMSIG(k.status()), c.signal) << "the parent sees the signal";
    expect_modes_restored(k.modes(), k.original());
  }
}

TEST_F(TuiStalled, AStopStopsAViewerHeldByATerminalThatDoesNotRead) {
  PtyKesa k(file, {.job_control = true});
  ASSERT_TRUE(k.started());
  ASSERT_TRUE(k.read_until([&] { return k.output().find("event 2 ") != std::string::npos; }));
  ASSERT_TRUE(stall(k));

  ::kill(k.pid(), SIGTSTP);
  ASSERT_TRUE(eventually([&] { return k.state() == 'T'; }, 20s))
      << "the viewer did not stop; its state: " << k.state();
  expect_modes_restored(k.modes(), k.original());

  ::kill(k.pid(), SIGTERM);
  ::kill(k.pid(), SIGCONT);
  ASSERT_TRUE(k.wait_exit());
  ASSERT_TRUE(WIFSIGNALED(k.status())) << "exited with " << WEXITSTATUS(k.status());
  EXPECT_EQ(WTERMSIG(k.status()), SIGTERM);
}

}  // namespace
}  // namespace kesa::test
