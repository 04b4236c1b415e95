// The terminal viewer's set-up and restore on a pseudo-terminal: the exact bytes written when
// it starts and ends, raw mode while it runs, and the terminal modes back as they were after q,
// after SIGTERM, SIGHUP and SIGINT, and after a crash; an ending signal during a long export
// cancels it and leaves no temporary file; job control (SIGTSTP, Ctrl+Z, a stop from outside,
// then SIGCONT) puts the terminal back and takes it again.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace kesa::test {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kSetup = "\x1b[?1049h\x1b[?2004h\x1b[2J";
constexpr std::string_view kRestore = "\x1b[?2004l\x1b[?1049l\x1b[?25h";

// kesa on a pseudo-terminal of 100 x 30. The test keeps the terminal side open too, so its
// modes can be read after the program has ended.
class PtyKesa {
 public:
  struct Options {
    bool ignore_hup = false;
    // Runs kesa in a process group of its own below a parent in the same session, as a shell
    // with job control does, so that a stop signal is not discarded as it is in an orphaned
    // group. The parent ends as kesa ends.
    bool job_control = false;
  };

  explicit PtyKesa(const std::string& file) : PtyKesa(file, Options{}) {}
  PtyKesa(const std::string& file, Options options) {
    winsize ws{};
    ws.ws_col = 100;
    ws.ws_row = 30;
    if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) return;
    ::tcgetattr(slave_, &original_);
    int pid_pipe[2];
    if (::pipe(pid_pipe) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      ::ioctl(slave_, TIOCSCTTY, 0);
      ::dup2(slave_, 0);
      ::dup2(slave_, 1);
      ::dup2(slave_, 2);
      ::close(master_);
      ::close(pid_pipe[0]);
      ::setenv("TERM", "xterm-256color", 1);
      ::signal(SIGPIPE, SIG_DFL);
      ::signal(SIGHUP, options.ignore_hup ? SIG_IGN : SIG_DFL);
      pid_t kesa = options.job_control ? ::fork() : 0;
      if (kesa == 0) {
        if (options.job_control) {
          ::setpgid(0, 0);
          ::signal(SIGTTOU, SIG_IGN);
          ::tcsetpgrp(0, ::getpid());
          ::signal(SIGTTOU, SIG_DFL);
        }
        ::execl(KESA_BINARY, KESA_BINARY, file.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      }
      ::setpgid(kesa, kesa);
      [[maybe_unused]] auto n = ::write(pid_pipe[1], &kesa, sizeof kesa);
      int st = 0;
      while (::waitpid(kesa, &st, 0) < 0 && errno == EINTR) {
      }
      if (WIFSIGNALED(st)) {
        ::signal(WTERMSIG(st), SIG_DFL);
        ::raise(WTERMSIG(st));
      }
      ::_exit(WIFEXITED(st) ? WEXITSTATUS(st) : 126);
    }
    ::close(pid_pipe[1]);
    kesa_ = pid_;
    if (options.job_control && pid_ > 0) {
      pid_t kesa = -1;
      if (::read(pid_pipe[0], &kesa, sizeof kesa) == sizeof kesa) kesa_ = kesa;
    }
    ::close(pid_pipe[0]);
  }
  ~PtyKesa() {
    if (kesa_ > 0 && kesa_ != pid_ && !status_) ::kill(kesa_, SIGKILL);
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }
  PtyKesa(const PtyKesa&) = delete;
  PtyKesa& operator=(const PtyKesa&) = delete;

  bool started() const { return pid_ > 0 && kesa_ > 0; }
  // kesa's own process (below the stand-in shell with job control).
  pid_t pid() const { return kesa_; }
  const std::string& output() const { return output_; }
  termios modes() const {
    termios t{};
    ::tcgetattr(slave_, &t);
    return t;
  }
  const termios& original() const { return original_; }
  int slave() const { return slave_; }
  void send(std::string_view bytes) const {
    [[maybe_unused]] auto n = ::write(master_, bytes.data(), bytes.size());
  }
  // Closes the terminal's other side, as a closed terminal window does.
  void hang_up() {
    ::close(master_);
    master_ = -1;
  }
  // The state letter of kesa's process ('T' while stopped).
  char state() const {
    const std::string stat = read_file(fmt::format("/proc/{}/stat", kesa_));
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
  }

  // Reads what the program writes until `done` holds or the time is up.
  bool read_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      pollfd p{master_, POLLIN, 0};
      if (master_ < 0) {
        ::usleep(2000);
      } else if (::poll(&p, 1, 2) > 0) {
        char buf[65536];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) output_.append(buf, static_cast<std::size_t>(n));
      }
      if (!status_) {
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
      }
    }
    return true;
  }
  bool wait_exit() {
    if (!read_until([&] { return status_.has_value(); })) return false;
    // Whatever was written just before the end.
    read_until([] { return false; }, 100ms);
    return true;
  }
  bool exited() const { return status_.has_value(); }
  int status() const { return status_.value_or(-1); }

 private:
  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  pid_t kesa_ = -1;
  termios original_{};
  std::string output_;
  std::optional<int> status_;
};

void expect_modes_restored(const termios& now, const termios& before) {
  EXPECT_EQ(now.c_lflag, before.c_lflag);
  EXPECT_EQ(now.c_iflag, before.c_iflag);
  EXPECT_EQ(now.c_oflag, before.c_oflag);
  EXPECT_NE(now.c_lflag & ICANON, 0u);
  EXPECT_NE(now.c_lflag & ECHO, 0u);
}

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
    PtyKesa k(file);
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
      ::kill(k.pid(), c.signal);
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

// About 35 MB: several seconds of CSV export, even in an optimised build.
std::string big_log(const TempDir& dir) {
  const std::string path = dir.path() + "/big.jsonl";
  std::ofstream out(path, std::ios::binary);
  std::string chunk;
  for (int i = 0; i < 300000; ++i) {
    chunk += "{\"ts\":\"2024-01-01T00:00:00Z\",\"level\":\"info\",\"msg\":\"hello world number ";
    chunk += std::to_string(i);
    chunk += "\",\"service\":\"api\",\"host\":\"h1\",\"extra\":{\"a\":[1,2,3]}}\n";
    if (chunk.size() > (1u << 20)) {
      out << chunk;
      chunk.clear();
    }
  }
  out << chunk;
  return path;
}

bool has_part_file(const std::string& dir) {
  for (const auto& name : entry_names(dir)) {
    if (name.ends_with(".part")) return true;
  }
  return false;
}

TEST(TuiPty, AnEndingSignalDuringAnExportCancelsItAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string file = big_log(dir);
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
    ASSERT_TRUE(
        k.read_until([&] { return k.output().find("hello world number 0") != std::string::npos; }));
    k.send("e");
    ASSERT_TRUE(k.read_until([&] { return k.output().find(" Export ") != std::string::npos; }));
    k.send("\x1b[B\x1b[C\x1b[C\r");  // the format row, CSV, confirm
    ASSERT_TRUE(k.read_until([&] { return has_part_file(dir.path()); })) << "the export is running";

    const auto sent = std::chrono::steady_clock::now();
    if (c.hang_up) {
      k.hang_up();
    } else {
      ::kill(k.pid(), c.signal);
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
