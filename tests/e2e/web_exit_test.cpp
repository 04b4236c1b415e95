// Browser mode's ways out through the real binary: Ctrl+C, SIGTERM and SIGHUP (the terminal
// closed) all stop the server gracefully with status 0, and the private redirect page that
// carried the session token to the browser is gone afterwards, with its directory; so it is
// when a second signal ends a stop held up by a slow download, also one sent right after the
// first or together with it. A signal the moment the server has started stops it as cleanly.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/web_steps.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/time_scale.hpp"

namespace kesa::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A browser (xdg-open on the PATH) that reads the page it is given and returns at once; the
// page is made under `run_dir`.
struct PageBrowser {
  explicit PageBrowser(const TempDir& dir) : dir(dir), run_dir(fs::path(dir.path()) / "run") {
    const std::string opener =
        dir.write("xdg-open", "#!/bin/sh\ncat \"$1\" >> " + dir.path() + "/seen\nexit 0\n");
    fs::permissions(opener, fs::perms::owner_all);
  }
  WebServerOptions options(const std::string& log) const {
    fs::create_directory(run_dir);
    WebServerOptions options;
    options.args = {log};
    options.no_open = false;
    options.env = {{"PATH", dir.path() + ":/usr/bin:/bin"}, {"XDG_RUNTIME_DIR", run_dir.native()}};
    return options;
  }
  // Whether the page with the server's token reached the browser, and its directory is there.
  bool page_given(const WebServer& server) const {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (read_file(dir.path() + "/seen").find(server.token()) == std::string::npos &&
           Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return read_file(dir.path() + "/seen").find(server.token()) != std::string::npos &&
           entry_names(run_dir).size() == 1;
  }

  const TempDir& dir;
  fs::path run_dir;
};

TEST(WebExit, EveryEndingSignalStopsTheServerAndRemovesTheRedirectPage) {
  TempDir dir;
  const std::string log = dir.write("app.jsonl", "{\"level\":\"info\",\"msg\":\"start\"}\n");
  const PageBrowser browser(dir);
  const fs::path& run_dir = browser.run_dir;

  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    WebServer server(browser.options(log));
    ASSERT_TRUE(server.ok()) << server.err();
    ASSERT_TRUE(browser.page_given(server)) << "the browser was given the page, which exists";

    EXPECT_EQ(server.stop(signal), 0) << server.err();
    EXPECT_EQ(server.err(), "");
    EXPECT_TRUE(entry_names(run_dir).empty()) << "nothing left of the redirect page";
    fs::remove_all(run_dir);
  }
}

// A slow reader holds the graceful stop for as long as its download runs; the second signal
// is the user's way out: the process ends at once by that signal, the page with the token gone.
TEST(WebExit, ASecondSignalEndsAStopHeldByADownloadAndRemovesThePage) {
  TempDir dir;
  const std::string log = dir.write("big.jsonl", numbered_log(24u << 20));
  const PageBrowser browser(dir);

  // Ctrl+C twice, and one ending signal after another.
  for (auto [first, second] : {std::pair{SIGINT, SIGINT}, {SIGHUP, SIGTERM}}) {
    SCOPED_TRACE(std::string(strsignal(first)) + ", then " + strsignal(second));
    WebServer server(browser.options(log));
    ASSERT_TRUE(server.ok()) << server.err();
    ASSERT_TRUE(browser.page_given(server)) << "the browser was given the page, which exists";
    const std::string target = whole_log_download(server);
    ASSERT_FALSE(target.empty()) << "the export was accepted";

    // At most 1.6 MB/s: 24 MiB take far longer than anything below.
    HttpConnection reader(server.port());
    reader.pace_reads(32768, 20);
    ASSERT_TRUE(reader.send_raw(reader.format({"GET", target, {}, "", true, true})));
    ASSERT_TRUE(reader.await_head(20000)) << "the download is under way";

    EXPECT_EQ(::kill(server.pid(), first), 0);
    ASSERT_TRUE(refuses_new_connections(server.port(), 5000)) << "the first signal began the stop";
    ASSERT_EQ(entry_names(browser.run_dir).size(), 1u) << "still serving the download";

    EXPECT_EQ(server.stop(second, 20000), 128 + second) << server.err();
    EXPECT_TRUE(entry_names(browser.run_dir).empty()) << "nothing left of the redirect page";
    EXPECT_FALSE(reader.read_reply(false, 20000)) << "the download was cut short";
    fs::remove_all(browser.run_dir);
  }
}

// Whether `signal` is no longer pending for the process `pid`: some thread has taken it. Two of
// one kind that are pending at once are one signal, so the second of a pair waits for this.
bool taken(pid_t pid, int signal) {
  const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  const std::size_t at = status.find("\nShdPnd:");
  if (at == std::string::npos) return true;
  const std::uint64_t pending = std::strtoull(status.c_str() + at + 8, nullptr, 16);
  return (pending >> (signal - 1) & 1) == 0;
}

// Whether every thread of `pid` is stopped.
bool all_stopped(pid_t pid) {
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(tasks, ec)) {
    const std::string stat = read_file((task.path() / "stat").native());
    const std::size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] != 'T') {
      return false;
    }
  }
  return !ec;
}

template <class Done>
bool eventually(Done done) {
  const auto until = Clock::now() + scaled(std::chrono::seconds(10));
  while (!done()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Two ending signals without a pause, as a script's `kill -TERM $p; kill -INT $p` or a closing
// terminal and its shell send them, while a download that nobody reads holds the graceful stop:
// whichever the process takes second ends it by that signal, however soon it follows the first,
// the page with the token gone first. Every pair, in rounds, a few servers side by side. Two of
// one kind go as soon as the first is taken (pending together they would be one signal); two of
// different kinds are also sent to the stopped process, so that both arrive before either is
// handled.
TEST(WebExit, TwoSignalsBackToBackEndTheProcessByTheSecond) {
  TempDir dir;
  const std::string log = dir.write("big.jsonl", numbered_log(24u << 20));
  struct Pair {
    int first, second;
    bool together;  // sent while the process is stopped
  };
  std::vector<Pair> pairs;
  for (int first : {SIGTERM, SIGINT, SIGHUP}) {
    for (int second : {SIGTERM, SIGINT, SIGHUP}) pairs.push_back({first, second, false});
  }
  pairs.push_back({SIGTERM, SIGINT, true});
  pairs.push_back({SIGINT, SIGHUP, true});
  pairs.push_back({SIGHUP, SIGTERM, true});
  constexpr std::size_t kRounds = 2, kSideBySide = 4;
  const std::size_t runs = pairs.size() * kRounds;

  auto run = [&](const Pair& pair, const PageBrowser& browser) -> std::string {
    WebServer server(browser.options(log));
    if (!server.ok()) return "no start: " + server.err();
    if (!browser.page_given(server)) return "the browser was not given the page";
    const std::string target = whole_log_download(server);
    if (target.empty()) return "the export was refused";
    HttpConnection reader(server.port());
    reader.pace_reads(4096, 0);  // a small window; it reads nothing past the head
    if (!reader.send_raw(reader.format({"GET", target, {}, "", true, true})) ||
        !reader.await_head(scaled_ms(20000))) {
      return "the download did not start";
    }
    const pid_t pid = server.pid();
    if (pair.together) {
      ::kill(pid, SIGSTOP);
      if (!eventually([&] { return all_stopped(pid); })) return "the process did not stop";
    }
    ::kill(pid, pair.first);
    if (pair.first == pair.second && !eventually([&] { return taken(pid, pair.first); })) {
      return "the first signal was never taken";
    }
    ::kill(pid, pair.second);
    if (pair.together) ::kill(pid, SIGCONT);
    // Had the second been lost, the stop would wait for the download, which the write time-out
    // ends only after this, and the process would then exit with status 0.
    const int status = server.stop(0, 20000);
    const int wait_status = server.wait_status();
    // Two pending at once are taken in the order of their numbers, not of their sending.
    const bool by_pair = status == 128 + pair.second || status == 128 + pair.first;
    if (!by_pair || !WIFSIGNALED(wait_status)) {
      return "status " + std::to_string(status) + ": " + server.err();
    }
    if (!entry_names(browser.run_dir).empty()) return "the redirect page was left behind";
    return "";
  };

  // Each browser's script is written before any server starts: a server started meanwhile would
  // inherit the script open for writing, and running it would then fail as a busy text file.
  std::vector<std::unique_ptr<TempDir>> dirs;
  std::vector<std::unique_ptr<PageBrowser>> browsers;
  for (std::size_t worker = 0; worker < kSideBySide; ++worker) {
    dirs.push_back(std::make_unique<TempDir>());
    browsers.push_back(std::make_unique<PageBrowser>(*dirs.back()));
  }
  std::vector<std::string> failures(runs);
  std::vector<std::thread> workers;
  for (std::size_t worker = 0; worker < kSideBySide; ++worker) {
    workers.emplace_back([&, worker] {
      const PageBrowser& browser = *browsers[worker];
      for (std::size_t i = worker; i < runs; i += kSideBySide) {
        failures[i] = run(pairs[i % pairs.size()], browser);
        fs::remove_all(browser.run_dir);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  for (std::size_t i = 0; i < runs; ++i) {
    const Pair& pair = pairs[i % pairs.size()];
    EXPECT_EQ(failures[i], "") << strsignal(pair.first) << ", then " << strsignal(pair.second)
                               << (pair.together ? ", together" : "");
  }
}

// The signal may come before the server has armed its first accept: the stop is as clean, its
// threads never meeting on the listener. A few servers side by side, so that the rounds cost
// about one start-up's time without starving a loaded machine.
TEST(WebExit, ASignalRightAfterTheUrlStopsCleanly) {
  TempDir dir;
  const std::string log = dir.write("app.jsonl", "{\"level\":\"info\",\"msg\":\"start\"}\n");
  constexpr int kRounds = 4;
  std::vector<std::string> failures(kRounds);
  std::vector<std::thread> rounds;
  for (int round = 0; round < kRounds; ++round) {
    rounds.emplace_back([&, round] {
      WebServer server(log);
      if (!server.ok()) {
        failures[round] = "no start: " + server.err();
        return;
      }
      const int status = server.stop(SIGINT, 60000);
      if (status != 0 || !server.err().empty()) {
        failures[round] = "status " + std::to_string(status) + ": " + server.err();
      }
    });
  }
  for (std::thread& round : rounds) round.join();
  for (int round = 0; round < kRounds; ++round) EXPECT_EQ(failures[round], "") << round;
}

}  // namespace
}  // namespace kesa::test
