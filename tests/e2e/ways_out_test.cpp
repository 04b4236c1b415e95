// Every catchable signal whose default action ends a process, sent to the real binary: the
// viewer puts the terminal back (normal screen, cursor shown, the modes it found), an export in
// progress leaves no temporary file, browser mode removes the page that carried its token, and
// each time the process dies by that very signal, so its parent sees the signal.
//
// The signals are every signal but those whose default action stops, continues or ignores, a
// rule held to what the system does by one test: it raises each signal in a child with its
// default action, and those that end the child must be the class. (The cases are made from the
// rule, which costs nothing, because every process of the suite makes them, while the probe
// starts a shell for each signal.) Only SIGKILL (which cannot be caught), SIGPIPE (ignored, a
// write error) and the ending signals (SIGINT, SIGTERM, SIGHUP: the graceful quit path, tested
// with each mode) are left out. Each signal ends the program it is sent to, so each case starts
// the binary once; the cases are tests of their own, which run side by side.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/pty_kesa.hpp"

namespace kesa::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Whether `sig` with its default action ends a process (rather than being ignored or
// stopping it): a shell started with every signal at its default action and none blocked sends
// it to itself. The shell is spawned, not forked, so that the probe costs the same in every
// build (forking a ThreadSanitizer process copies its whole shadow mapping).
bool ends_by_default(int sig) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  const std::string script = fmt::format("ulimit -c 0; kill -{} $$; exit 0", sig);
  const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
  char* no_env[] = {nullptr};
  pid_t child = -1;
  const int failed =
      ::posix_spawn(&child, "/bin/sh", nullptr, &attr, const_cast<char* const*>(argv), no_env);
  posix_spawnattr_destroy(&attr);
  if (failed != 0) return false;
  int status = 0;
  ::waitpid(child, &status, WUNTRACED);
  if (WIFSTOPPED(status)) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return false;
  }
  return WIFSIGNALED(status) && WTERMSIG(status) == sig;
}

// The catchable signals that are not left out and for which `ends` holds.
template <class Ends>
std::vector<int> ending_signals(Ends ends) {
  std::vector<int> out;
  for (int sig = 1; sig <= SIGRTMAX; ++sig) {
    // Between the classic signals and SIGRTMIN lie the C library's own.
    if (sig >= 32 && sig < SIGRTMIN) continue;
    if (sig == SIGKILL || sig == SIGPIPE || sig == SIGINT || sig == SIGTERM || sig == SIGHUP)
      continue;
    if (ends(sig)) out.push_back(sig);
  }
  return out;
}

// The cases: every signal but those whose default action is to stop, to continue or nothing.
std::vector<int> catchable_ending_signals() {
  return ending_signals([](int sig) {
    for (int other : {SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT, SIGCHLD, SIGURG, SIGWINCH}) {
      if (sig == other) return false;
    }
    return true;
  });
}

std::string signal_name(int sig) {
  if (sig == SIGRTMIN) return "RTMIN";
  if (sig == SIGRTMAX) return "RTMAX";
  if (sig > SIGRTMIN) return fmt::format("RTMIN_plus_{}", sig - SIGRTMIN);
  const char* abbrev = ::sigabbrev_np(sig);
  return abbrev != nullptr ? abbrev : fmt::format("SIG{}", sig);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

bool crash_signal(int sig) { return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE; }

// AddressSanitizer's runtime handles SIGSEGV, SIGBUS and SIGFPE itself, after kesa's own handler
// has cleaned up: it prints a report and ends the process its own way. ThreadSanitizer's
// handlers are left out of the runs that are sent these signals (`sends_crash_signal`).
bool sanitizer_reports(int sig) { return kSanitized && crash_signal(sig); }

void expect_death_by(int status, int sig) {
  if (sanitizer_reports(sig)) {
    EXPECT_TRUE((WIFSIGNALED(status) && (WTERMSIG(status) == sig || WTERMSIG(status) == SIGABRT)) ||
                (WIFEXITED(status) && WEXITSTATUS(status) != 0))
        << status;
    return;
  }
  ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), sig) << "the parent sees the signal";
}

std::string names(const std::vector<int>& signals) {
  std::string out;
  for (int sig : signals) out += signal_name(sig) + " ";
  return out;
}

TEST(WaysOut, TheSignalsComeFromTheSystem) {
  const std::vector<int> signals = ending_signals(ends_by_default);
  EXPECT_EQ(catchable_ending_signals(), signals)
      << "the cases: " << names(catchable_ending_signals()) << "\nthe system: " << names(signals);
  // A guard against an empty or short list, which would leave the cases below untested.
  for (int sig :
       {SIGQUIT, SIGSEGV, SIGABRT, SIGUSR1, SIGALRM, SIGXFSZ, SIGSYS, SIGRTMIN, SIGRTMAX}) {
    EXPECT_NE(std::find(signals.begin(), signals.end(), sig), signals.end()) << signal_name(sig);
  }
  for (int sig : {SIGCHLD, SIGWINCH, SIGTSTP, SIGTTOU, SIGCONT, SIGSTOP, SIGKILL}) {
    EXPECT_EQ(std::find(signals.begin(), signals.end(), sig), signals.end()) << signal_name(sig);
  }
}

class EverySignal : public ::testing::TestWithParam<int> {};

TEST_P(EverySignal, TheViewerPutsTheTerminalBack) {
  const int sig = GetParam();
  TempDir dir;
  std::string log;
  for (int n = 1; n <= 50; ++n)
    log += fmt::format(R"({{"level":"info","msg":"event {}"}})", n) + "\n";
  PtyKesa k(dir.write("app.jsonl", log), {.sends_crash_signal = crash_signal(sig)});
  ASSERT_TRUE(k.started());
  ASSERT_TRUE(k.read_until([&] { return k.output().find("event 2") != std::string::npos; }));
  ASSERT_EQ(k.modes().c_lflag & (ICANON | ECHO), 0u) << "raw mode while the viewer runs";

  const std::size_t before = k.output().size();
  k.signal(sig);
  ASSERT_TRUE(k.wait_exit()) << "the viewer did not end; it wrote "
                             << fmt::format("{:?}", k.output().substr(before));
  expect_death_by(k.status(), sig);
  const std::string after = k.output().substr(before);
  if (sanitizer_reports(sig)) {
    EXPECT_NE(after.find(kTerminalRestore), std::string::npos) << "restored before the report";
  } else {
    EXPECT_TRUE(after.ends_with(kTerminalRestore)) << fmt::format("{:?}", after);
  }
  expect_modes_restored(k.modes(), k.original());
}

TEST_P(EverySignal, AnExportInProgressLeavesNoTemporaryFile) {
  const int sig = GetParam();
  TempDir dir;
  PtyKesa k(big_log(dir.path()), {.sends_crash_signal = crash_signal(sig)});
  ASSERT_TRUE(k.started());
  ASSERT_TRUE(k.start_csv_export(dir.path()));

  const std::size_t before = k.output().size();
  k.signal(sig);
  ASSERT_TRUE(k.wait_exit()) << "the viewer did not end; it wrote "
                             << fmt::format("{:?}", k.output().substr(before));
  expect_death_by(k.status(), sig);
  EXPECT_FALSE(has_part_file(dir.path()));
  EXPECT_FALSE(fs::exists(dir.path() + "/big.selection.csv")) << "ended, not finished";
  expect_modes_restored(k.modes(), k.original());
}

TEST_P(EverySignal, BrowserModeRemovesTheTokenPage) {
  const int sig = GetParam();
  TempDir dir;
  const std::string log = dir.write("app.jsonl", "{\"level\":\"info\",\"msg\":\"start\"}\n");
  // A browser that reads the page it is given and returns at once.
  const std::string opener =
      dir.write("xdg-open", "#!/bin/sh\ncat \"$1\" >> " + dir.path() + "/seen\nexit 0\n");
  fs::permissions(opener, fs::perms::owner_all);
  const fs::path run_dir = fs::path(dir.path()) / "run";
  fs::create_directory(run_dir);
  WebServerOptions options;
  options.args = {log};
  options.no_open = false;
  options.env = {{"PATH", dir.path() + ":/usr/bin:/bin"}, {"XDG_RUNTIME_DIR", run_dir.native()}};
  if (const auto tsan = tsan_options_for_sent_crash(); tsan && crash_signal(sig))
    options.env.emplace_back("TSAN_OPTIONS", *tsan);
  if (const auto asan = asan_options_for_sent_crash(); asan && crash_signal(sig))
    options.env.emplace_back("ASAN_OPTIONS", *asan);
  WebServer server(options);
  ASSERT_TRUE(server.ok()) << server.err();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (read_file(dir.path() + "/seen").find(server.token()) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_NE(read_file(dir.path() + "/seen").find(server.token()), std::string::npos);
  ASSERT_EQ(entry_names(run_dir).size(), 1u) << "the private directory exists while serving";

  ::kill(server.pid(), sig);
  ASSERT_NE(server.stop(0), -1) << "ended";
  expect_death_by(server.wait_status(), sig);
  EXPECT_TRUE(entry_names(run_dir).empty()) << "nothing left of the token page";
}

INSTANTIATE_TEST_SUITE_P(WaysOut, EverySignal, ::testing::ValuesIn(catchable_ending_signals()),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return signal_name(info.param);
                         });

}  // namespace
}  // namespace kesa::test
