/*
 * Runs kesa on a fresh pseudo-terminal from a forked child that becomes a session leader with the
 * terminal's slave side as its controlling terminal and every signal reset. That child either
 * execs kesa directly or, with job control, forks kesa into a foreground group of its own and
 * reports kesa's pid back through a pipe. The test side keeps the master: read_until polls it,
 * collects everything drawn into output_, and reaps the child into status_ as it goes. The other
 * methods send keys, signals and hang-ups to kesa, and the free helpers build a large log and
 * configure sanitizers for crash tests.
 */
#include "support/pty_kesa.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "support/process.hpp"
#include "support/time_scale.hpp"

namespace kesa::test {

using namespace std::chrono_literals;

// Each early return leaves pid_ at -1, so started() reports the failure.
PtyKesa::PtyKesa(const std::string& file, Options options) {
  winsize ws{};
  ws.ws_col = 100;
  ws.ws_row = 30;
  if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) return;
  ::tcgetattr(slave_, &original_);
  int pid_pipe[2];
  if (::pipe(pid_pipe) != 0) return;
  int error_pipe[2] = {-1, -1};
  if (options.errors_apart && ::pipe2(error_pipe, O_CLOEXEC) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setsid();
    ::ioctl(slave_, TIOCSCTTY, 0);
    ::dup2(slave_, 0);
    ::dup2(slave_, 1);
    ::dup2(options.errors_apart ? error_pipe[1] : slave_, 2);
    ::close(master_);
    ::close(pid_pipe[0]);
    ::setenv("TERM", "xterm-256color", 1);
    // Exec keeps ignored signals ignored, so every disposition is reset here. Calls that fail for
    // signals that cannot be changed are simply ignored.
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    if (options.ignore_hup) ::signal(SIGHUP, SIG_IGN);
    // The sanitizer option changes go into this process's environment, so kesa inherits them
    // through exec.
    if (const auto tsan = tsan_options_for_sent_crash(); tsan && options.sends_crash_signal)
      ::setenv("TSAN_OPTIONS", tsan->c_str(), 1);
    if (const auto asan = asan_options_for_sent_crash(); asan && options.sends_crash_signal)
      ::setenv("ASAN_OPTIONS", asan->c_str(), 1);
    // Without job_control kesa is 0, so this same process execs kesa. With job_control the forked
    // child execs and this process stays as its parent, and both sides call setpgid so the group
    // exists whichever runs first.
    pid_t kesa = options.job_control ? ::fork() : 0;
    if (kesa == 0) {
      // tcsetpgrp called from a background group raises SIGTTOU, so that signal is ignored around
      // the call that puts kesa's group in the foreground.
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
    if (options.leader_ignores_hup) ::signal(SIGHUP, SIG_IGN);
    // Reached only with job_control: kesa's pid goes to the test side before this parent waits.
    [[maybe_unused]] auto n = ::write(pid_pipe[1], &kesa, sizeof kesa);
    int st = 0;
    while (::waitpid(kesa, &st, 0) < 0 && errno == EINTR) {
    }
    // The parent ends as kesa did: it re-raises kesa's terminating signal with its default action,
    // exits with kesa's exit code, or exits with 126.
    if (WIFSIGNALED(st)) {
      ::signal(WTERMSIG(st), SIG_DFL);
      ::raise(WTERMSIG(st));
    }
    ::_exit(WIFEXITED(st) ? WEXITSTATUS(st) : 126);
  }
  ::close(pid_pipe[1]);
  if (options.errors_apart) {
    ::close(error_pipe[1]);
    // The read end is non-blocking so errors() returns what is there without waiting.
    errors_ = error_pipe[0];
    ::fcntl(errors_, F_SETFL, O_NONBLOCK);
  }
  // By default kesa_ is the forked child, which is kesa itself without job_control.
  kesa_ = pid_;
  if (options.job_control && pid_ > 0) {
    pid_t kesa = -1;
    // Blocks until the parent writes the pid. If it dies first, the read hits end of file and
    // kesa_ stays at the parent's pid.
    if (::read(pid_pipe[0], &kesa, sizeof kesa) == sizeof kesa) kesa_ = kesa;
  }
  ::close(pid_pipe[0]);
}

PtyKesa::~PtyKesa() {
  // With job_control kesa is a grandchild, so it is killed separately; only pid_ is reaped here.
  if (kesa_ > 0 && kesa_ != pid_ && !status_) ::kill(kesa_, SIGKILL);
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  if (errors_ >= 0) ::close(errors_);
}

// Drains what is available. An empty pipe makes the non-blocking read fail with EAGAIN, and a
// closed one returns 0; either ends the loop.
const std::string& PtyKesa::errors() {
  char buf[4096];
  ssize_t n = 0;
  while (errors_ >= 0 && (n = ::read(errors_, buf, sizeof buf)) > 0)
    error_text_.append(buf, static_cast<std::size_t>(n));
  return error_text_;
}

// The slave stays open in this process, so the modes can still be read after kesa has ended.
termios PtyKesa::modes() const {
  termios t{};
  ::tcgetattr(slave_, &t);
  return t;
}

void PtyKesa::send(std::string_view bytes) const {
  [[maybe_unused]] auto n = ::write(master_, bytes.data(), bytes.size());
}

// After this, read_until only sleeps and reaps, because master_ is -1.
void PtyKesa::hang_up() {
  ::close(master_);
  master_ = -1;
}

// The process name in stat is in parentheses and may hold ')' or spaces, so the state letter is
// taken two characters after the last ')'. Example: "1234 (kesa) S 1 ..." gives 'S'; an unreadable
// file gives '?'.
char PtyKesa::state() const {
  const std::string stat = read_file(fmt::format("/proc/{}/stat", kesa_));
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// Each round polls the master for at most 2 ms, appends one read, and reaps pid_ with WNOHANG, so
// exits are noticed while waiting for output. The limit is multiplied by the time scale.
bool PtyKesa::read_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + scaled(limit);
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

bool PtyKesa::wait_exit() {
  if (!read_until([&] { return status_.has_value(); })) return false;
  // Whatever was written just before the end.
  read_until([] { return false; }, 100ms);
  return true;
}

void expect_modes_restored(const termios& now, const termios& before) {
  EXPECT_EQ(now.c_lflag, before.c_lflag);
  EXPECT_EQ(now.c_iflag, before.c_iflag);
  EXPECT_EQ(now.c_oflag, before.c_oflag);
  EXPECT_EQ(now.c_cflag, before.c_cflag);
  EXPECT_EQ(std::memcmp(now.c_cc, before.c_cc, sizeof now.c_cc), 0) << "control characters";
  // Beyond equality, canonical mode and echo must both be on, so a "before" that already lacked
  // them fails too.
  EXPECT_NE(now.c_lflag & ICANON, 0u);
  EXPECT_NE(now.c_lflag & ECHO, 0u);
}

void PtyKesa::signal(int sig) const {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  constexpr int kSynchronous[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};
  // tgkill with the thread id equal to kesa_ targets the main thread, whose thread id is the
  // process id, rather than letting the kernel pick a thread.
  if (std::find(std::begin(kSynchronous), std::end(kSynchronous), sig) != std::end(kSynchronous)) {
    ::syscall(SYS_tgkill, kesa_, kesa_, sig);
    return;
  }
#endif
  ::kill(kesa_, sig);
}

::testing::AssertionResult PtyKesa::start_csv_export(const std::string& dir) {
  // Each step waits, with the default limit, for its evidence before the next keys are sent.
  if (!read_until([&] { return output_.find("hello world number 0") != std::string::npos; }))
    return ::testing::AssertionFailure() << "no first screen: " << output_;
  send("e");
  if (!read_until([&] { return output_.find(" Export ") != std::string::npos; }))
    return ::testing::AssertionFailure() << "no export dialog";
  send("\x1b[B\x1b[C\x1b[C\r");  // the format row, CSV, confirm
  if (!read_until([&] { return has_part_file(dir); }))
    return ::testing::AssertionFailure() << "the export is not running";
  return ::testing::AssertionSuccess();
}

std::optional<std::string> tsan_options_for_sent_crash() {
  const char* tsan = std::getenv("TSAN_OPTIONS");
  if (tsan == nullptr) return std::nullopt;
  // Appends to the existing options; when none are set, nullopt leaves the child's environment as
  // it is.
  return std::string(tsan) + ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0";
}

std::optional<std::string> asan_options_for_sent_crash() {
#if defined(__SANITIZE_ADDRESS__)
  const char* asan = std::getenv("ASAN_OPTIONS");
  // An unset or empty value gets the option alone, with no leading ':'.
  if (asan == nullptr || *asan == '\0') return "symbolize=0";
  return std::string(asan) + ":symbolize=0";
#else
  return std::nullopt;
#endif
}

// Writes 300000 numbered lines, flushing the chunk whenever it passes 1 MiB so memory stays
// bounded. The first line contains "hello world number 0", which start_csv_export waits for.
std::string big_log(const std::string& dir) {
  const std::string path = dir + "/big.jsonl";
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

// Any entry ending in ".part" counts; entry_names throws if dir is missing.
bool has_part_file(const std::string& dir) {
  for (const auto& name : entry_names(dir)) {
    if (name.ends_with(".part")) return true;
  }
  return false;
}

}  // namespace kesa::test
