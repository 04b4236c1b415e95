// Browser mode's ways out through the real binary: Ctrl+C, SIGTERM and SIGHUP (the terminal
// closed) all stop the server gracefully with status 0, and the private redirect page that
// carried the session token to the browser is gone afterwards, with its directory; so it is
// when a second signal ends a stop held up by a slow download. A signal the moment the server
// has started stops it as cleanly.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/web_steps.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"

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
