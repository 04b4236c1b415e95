// The terminal viewer's set-up and restore on a pseudo-terminal: the exact bytes written when
// it starts and ends, raw mode while it runs, and the terminal modes back as they were after q,
// after SIGTERM, SIGHUP and SIGINT, and after a crash.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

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
  explicit PtyKesa(const std::string& file, bool ignore_hup = false) {
    winsize ws{};
    ws.ws_col = 100;
    ws.ws_row = 30;
    if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) return;
    ::tcgetattr(slave_, &original_);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      ::ioctl(slave_, TIOCSCTTY, 0);
      ::dup2(slave_, 0);
      ::dup2(slave_, 1);
      ::dup2(slave_, 2);
      ::close(master_);
      ::setenv("TERM", "xterm-256color", 1);
      ::signal(SIGPIPE, SIG_DFL);
      ::signal(SIGHUP, ignore_hup ? SIG_IGN : SIG_DFL);
      ::execl(KESA_BINARY, KESA_BINARY, file.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~PtyKesa() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }
  PtyKesa(const PtyKesa&) = delete;
  PtyKesa& operator=(const PtyKesa&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  const std::string& output() const { return output_; }
  termios modes() const {
    termios t{};
    ::tcgetattr(slave_, &t);
    return t;
  }
  const termios& original() const { return original_; }
  void send(std::string_view bytes) const {
    [[maybe_unused]] auto n = ::write(master_, bytes.data(), bytes.size());
  }

  // Reads what the program writes until `done` holds or the time is up.
  bool read_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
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
  int status() const { return status_.value_or(-1); }

 private:
  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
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
  for (int n = 1; n <= 500; ++n) log += fmt::format(R"({{"level":"info","msg":"event {}"}})", n) + "\n";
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
  const std::string file = dir.write("app.jsonl", R"({"level":"info","msg":"event 1"})" "\n");
  PtyKesa k(file, true);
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

}  // namespace
}  // namespace kesa::test
