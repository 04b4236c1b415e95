// Browser mode's ways out through the real binary: Ctrl+C, SIGTERM and SIGHUP (the terminal
// closed) all stop the server gracefully with status 0, and the private redirect page that
// carried the session token to the browser is gone afterwards, with its directory.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.hpp"
#include "support/process.hpp"

namespace kesa::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

TEST(WebExit, EveryEndingSignalStopsTheServerAndRemovesTheRedirectPage) {
  TempDir dir;
  const std::string log = dir.write("app.jsonl", "{\"level\":\"info\",\"msg\":\"start\"}\n");
  // A browser that reads the page it is given and returns at once.
  const std::string opener =
      dir.write("xdg-open", "#!/bin/sh\ncat \"$1\" >> " + dir.path() + "/seen\nexit 0\n");
  fs::permissions(opener, fs::perms::owner_all);
  const fs::path run_dir = fs::path(dir.path()) / "run";

  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    fs::create_directory(run_dir);
    WebServerOptions options;
    options.args = {log};
    options.no_open = false;
    options.env = {{"PATH", dir.path() + ":/usr/bin:/bin"}, {"XDG_RUNTIME_DIR", run_dir.native()}};
    WebServer server(options);
    ASSERT_TRUE(server.ok()) << server.err();
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (read_file(dir.path() + "/seen").find(server.token()) == std::string::npos &&
           Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(read_file(dir.path() + "/seen").find(server.token()), std::string::npos)
        << "the browser was given the page";
    ASSERT_EQ(entry_names(run_dir).size(), 1u) << "the private directory exists while serving";

    EXPECT_EQ(server.stop(signal), 0) << server.err();
    EXPECT_EQ(server.err(), "");
    EXPECT_TRUE(entry_names(run_dir).empty()) << "nothing left of the redirect page";
    fs::remove_all(run_dir);
  }
}

}  // namespace
}  // namespace kesa::test
