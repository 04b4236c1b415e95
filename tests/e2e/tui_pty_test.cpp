// The terminal viewer's set-up and restore on a pseudo-terminal: the exact bytes written when
// it starts and ends, raw mode while it runs, and the terminal modes back as they were after q,
// after SIGTERM, SIGHUP and SIGINT, and after a crash; an ending signal during a long export
// cancels it and leaves no temporary file; closing the terminal ends it as its SIGHUP; job control
// (SIGTSTP, Ctrl+Z, a stop from outside, then SIGCONT) puts the terminal back and takes it again.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/pty_kesa.hpp"

namespace kesa::test {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kSetup = kTerminalSetup;
constexpr std::string_view kRestore = kTerminalRestore;

TEST(TuiPty, SetUpRawModeAndRestoreOnEveryWayOut) {
  TempDir dir;
  std::string log;
  for (int n = 1; n <= 500; ++n)
    log += fmt::format(R"({{"level":"info","msg":"event {}"}})", n) + "\n";
  const std::string file = dir.write("app.jsonl", log);

  struct Case {
    const char* name;
    int signal;  // 0: press q
  };
  for (const Case& c : std::vector<Case>{{"q", 0},
                                         {"SIGTERM", SIGTERM},
                                         {"SIGHUP", SIGHUP},
                                         {"SIGINT", SIGINT},
                                         {"crash (SIGSEGV)", SIGSEGV},
                                         {"abort", SIGABRT}}) {
    SCOPED_TRACE(c.name);
    PtyKesa k(file, {.sends_crash_signal = c.signal == SIGSEGV});
    ASSERT_TRUE(k.started());
    ASSERT_TRUE(k.read_until([&] { return k.output().find("event 2") != std::string::npos; }))
        << k.output();
    EXPECT_EQ(k.output().rfind(kSetup, 0), 0u) << "set-up is the first thing written";
    EXPECT_NE(k.output().find("\x1b[?25l"), std::string::npos) << "the cursor is hidden";
    const termios raw = k.modes();
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw mode while the viewer runs";

    if (c.signal == 0) {
      k.send("q");
    } else {
      k.signal(c.signal);
    }
    ASSERT_TRUE(k.wait_exit());
    if (c.signal == 0) {
      ASSERT_TRUE(WIFEXITED(k.status()));
      EXPECT_EQ(WEXITSTATUS(k.status()), 0);
    } else if (c.signal == SIGSEGV) {
      // Under AddressSanitizer its own handler runs after ours: it reports, then exits or
      // aborts.
      EXPECT_TRUE((WIFSIGNALED(k.status()) &&
                   (WTERMSIG(k.status()) == SIGSEGV || WTERMSIG(k.status()) == SIGABRT)) ||
                  (WIFEXITED(k.status()) && WEXITSTATUS(k.status()) != 0))
          << k.status();
    } else {
      ASSERT_TRUE(WIFSIGNALED(k.status())) << k.status();
      EXPECT_EQ(WTERMSIG(k.status()), c.signal) << "the signal still ends the process";
    }
    const std::string& out = k.output();
    if (c.signal == SIGSEGV) {
      EXPECT_NE(out.find(kRestore), std::string::npos) << "restored before the crash report";
    } else {
      EXPECT_TRUE(out.ends_with(kRestore))
          << "restore is the last thing written: "
          << fmt::format("{:?}", out.substr(out.size() > 40 ? out.size() - 40 : 0));
    }
    expect_modes_restored(k.modes(), k.original());
  }
}

TEST(TuiPty, AnIgnoredSignalStaysIgnored) {
  // Started under nohup: SIGHUP neither ends the viewer nor puts the terminal back under it.
  TempDir dir;
  const std::string file = dir.write("app.jsonl", R"({"level":"info","msg":"event 1"})"
                                                  "\n");
  PtyKesa k(file, {.ignore_hup = true});
  ASSERT_TRUE(k.started());
  ASSERT_TRUE(k.read_until([&] { return k.output().find("event 1") != std::string::npos; }));
  ::kill(k.pid(), SIGHUP);
  k.read_until([] { return false; }, 300ms);
  EXPECT_EQ(k.modes().c_lflag & ICANON, 0u) << "still in raw mode";
  EXPECT_EQ(k.output().find(kRestore), std::string::npos);
  k.send("q");
  ASSERT_TRUE(k.wait_exit());
  EXPECT_TRUE(WIFEXITED(k.status()));
  EXPECT_TRUE(k.output().ends_with(kRestore));
  expect_modes_restored(k.modes(), k.original());
}

// A terminal window closed: the viewer reads the terminal's end, and SIGHUP comes late (where
// the viewer leads its session, as an emulator starts its command, the system sends it after
// waking the terminal's reader) or not at all (to a job of a shell that outlives the hang-up).
// Either way the viewer ends as on SIGHUP, by it, writing nothing more (its errors go to a pipe
// here).
TEST(TuiPty, ClosingTheTerminalEndsTheViewerAsItsHangUp) {
  TempDir dir;
  const std::string file = dir.write("app.jsonl", R"({"level":"info","msg":"event 1"})"
                                                  "\n");
  struct Case {
    const char* name;
    PtyKesa::Options options;
    int rounds;
  };
  for (const Case& c :
       std::vector<Case>{{"leading its session", {.errors_apart = true}, 5},
                         {"a job of a shell that outlives the hang-up",
                          {.job_control = true, .leader_ignores_hup = true, .errors_apart = true},
                          1}}) {
    for (int round = 0; round < c.rounds; ++round) {
      SCOPED_TRACE(fmt::format("{}, round {}", c.name, round));
      PtyKesa k(file, c.options);
      ASSERT_TRUE(k.started());
      ASSERT_TRUE(k.read_until([&] { return k.output().find("event 1") != std::string::npos; }));
      k.hang_up();
      ASSERT_TRUE(k.wait_exit());
      ASSERT_TRUE(WIFSIGNALED(k.status()))
          << "exited with " << WEXITSTATUS(k.status()) << ": " << k.errors();
      EXPECT_EQ(WTERMSIG(k.status()), SIGHUP);
      EXPECT_EQ(k.errors(), "");
    }
  }
}

TEST(TuiPty, AnEndingSignalDuringAnExportCancelsItAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string file = big_log(dir.path());
  struct Case {
    const char* name;
    int signal;    // what ends kesa
    bool hang_up;  // by closing the terminal rather than by kill
  };
  for (const Case& c : std::vector<Case>{{"SIGTERM", SIGTERM, false},
                                         {"SIGINT", SIGINT, false},
                                         {"SIGHUP", SIGHUP, false},
                                         {"the terminal closed", SIGHUP, true}}) {
    SCOPED_TRACE(c.name);
    PtyKesa k(file);
    ASSERT_TRUE(k.started());
    ASSERT_TRUE(k.start_csv_export(dir.path()));

    const auto sent = std::chrono::steady_clock::now();
    if (c.hang_up) {
      k.hang_up();
    } else {
      k.signal(c.signal);
    }
    ASSERT_TRUE(k.read_until([&] { return k.exited(); }));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - sent);
    std::printf("%s during an export: exited %lld ms after the signal\n", c.name,
                static_cast<long long>(took.count()));
    ASSERT_TRUE(k.wait_exit());

    ASSERT_TRUE(WIFSIGNALED(k.status())) << k.status();
    EXPECT_EQ(WTERMSIG(k.status()), c.signal) << "the signal's own status";
    EXPECT_FALSE(has_part_file(dir.path()));
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/big.selection.csv"))
        << "cancelled, not finished";
    if (!c.hang_up) {
      EXPECT_TRUE(k.output().ends_with(kRestore));
      expect_modes_restored(k.modes(), k.original());
    }
  }
}

bool stopped(const PtyKesa& k) { return k.state() == 'T'; }

TEST(TuiPty, JobControlPutsTheTerminalBackAndTakesItAgain) {
  TempDir dir;
  std::string log;
  for (int n = 1; n <= 50; ++n)
    log += fmt::format(R"({{"level":"info","msg":"event {}"}})", n) + "\n";
  const std::string file = dir.write("app.jsonl", log);

  enum class Stop { kSignal, kKey, kFromOutside };
  struct Case {
    const char* name;
    Stop stop;
  };
  for (const Case& c : std::vector<Case>{{"SIGTSTP", Stop::kSignal},
                                         {"Ctrl+Z", Stop::kKey},
                                         {"SIGSTOP from outside", Stop::kFromOutside}}) {
    SCOPED_TRACE(c.name);
    PtyKesa k(file, {.job_control = true});
    ASSERT_TRUE(k.started());
    ASSERT_TRUE(k.read_until([&] { return k.output().find("event 2") != std::string::npos; }));
    ASSERT_EQ(k.modes().c_lflag & (ICANON | ECHO | ISIG), 0u);

    const std::size_t before_stop = k.output().size();
    switch (c.stop) {
      case Stop::kSignal:
        ::kill(k.pid(), SIGTSTP);
        break;
      case Stop::kKey:
        k.send("\x1a");
        break;
      case Stop::kFromOutside:
        ::kill(k.pid(), SIGSTOP);
        break;
    }
    ASSERT_TRUE(k.read_until([&] { return stopped(k); })) << "stopped";
    k.read_until([] { return false; }, 100ms);
    const std::string while_stopped = k.output().substr(before_stop);
    if (c.stop == Stop::kFromOutside) {
      EXPECT_EQ(while_stopped.find(kRestore), std::string::npos);
      // Meanwhile the shell takes the terminal back for itself.
      const termios original = k.original();
      ::tcsetattr(k.slave(), TCSANOW, &original);
    } else {
      EXPECT_TRUE(while_stopped.ends_with(kRestore))
          << "put back as on exit: " << fmt::format("{:?}", while_stopped);
      expect_modes_restored(k.modes(), k.original());
    }

    const std::size_t before_continue = k.output().size();
    ::kill(k.pid(), SIGCONT);
    ASSERT_TRUE(k.read_until([&] {
      return k.output().find("event 2", before_continue) != std::string::npos;
    })) << "the whole screen is drawn again";
    const std::string resumed = k.output().substr(before_continue);
    // A stop from outside can land while a frame is being drawn: that frame may end first, then
    // the terminal is taken again and the whole screen follows. The other stops start with it.
    const std::size_t setup = resumed.find(kSetup);
    if (c.stop == Stop::kFromOutside) {
      EXPECT_NE(setup, std::string::npos) << fmt::format("{:?}", resumed.substr(0, 40));
    } else {
      EXPECT_EQ(setup, 0u) << fmt::format("{:?}", resumed.substr(0, 40));
    }
    EXPECT_NE(resumed.find("event 1", setup == std::string::npos ? 0 : setup), std::string::npos);
    EXPECT_EQ(k.modes().c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw mode again";
    EXPECT_FALSE(stopped(k));

    k.send("q");
    ASSERT_TRUE(k.wait_exit());
    ASSERT_TRUE(WIFEXITED(k.status())) << k.status();
    EXPECT_EQ(WEXITSTATUS(k.status()), 0);
    EXPECT_TRUE(k.output().ends_with(kRestore));
    expect_modes_restored(k.modes(), k.original());
  }
}

}  // namespace
}  // namespace kesa::test
