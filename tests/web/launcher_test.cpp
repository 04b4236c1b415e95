// The browser launcher with a stand-in for xdg-open: a shell script that records its arguments,
// the page it was given and the page's and directory's modes, then exits with a chosen status.
#include "web/launcher.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "support/process.hpp"

namespace kesa::web {
namespace {

// The token part of this URL is built from repeated marker text, so a search of the opener's
// recorded arguments for "SECRET" shows whether any of the token reached the command line.
const std::string kUrl = "http://127.0.0.1:5555/s/SECRETtokenSECRETtokenSECRETtokenSECRETtok/";

// The script writes each argument on its own line to args, copies the file named by its first
// argument to page, and records the octal modes of that file and of its directory. Then it runs
// `tail`, whose last command sets how the opener ends.
std::string fake_opener(const test::TempDir& dir, const std::string& tail) {
  std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + dir.path() + "/args\n" +
                       "cat \"$1\" > " + dir.path() + "/page\n" + "stat -c %a \"$1\" > " +
                       dir.path() + "/mode\n" + "stat -c %a \"$(dirname \"$1\")\" > " + dir.path() +
                       "/dirmode\n" + tail + "\n";
  std::string path = dir.write("opener", script);
  // Owner-only read, write and execute, so the launcher can run the script as a program.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

TEST(Launcher, OpensAPrivateRedirectPageAndKeepsTheTokenOffTheCommandLine) {
  test::TempDir dir;
  std::filesystem::path page;
  {
    // The launcher lives only in this block, so the checks after it can show that its destruction
    // removes the page.
    XdgOpenLauncher launcher(fake_opener(dir, "exit 0"), std::chrono::seconds(10));
    ASSERT_TRUE(launcher.open(kUrl));
    ASSERT_TRUE(launcher.page());
    page = *launcher.page();
    // The opener's only argument is the page's path, so the URL and its token stay off the command
    // line.
    EXPECT_EQ(test::read_file(dir.path() + "/args"), page.native() + "\n");
    EXPECT_EQ(test::read_file(dir.path() + "/args").find("SECRET"), std::string::npos);
    EXPECT_NE(test::read_file(dir.path() + "/page").find("url=" + kUrl + "\""), std::string::npos);
    // 600 for the page and 700 for its directory leave both to the owner alone.
    EXPECT_EQ(test::read_file(dir.path() + "/mode"), "600\n");
    EXPECT_EQ(test::read_file(dir.path() + "/dirmode"), "700\n");
    EXPECT_TRUE(std::filesystem::exists(page));
  }
  EXPECT_FALSE(std::filesystem::exists(page));
  // The private directory that held the page goes with it.
  EXPECT_FALSE(std::filesystem::exists(page.parent_path()));
}

TEST(Launcher, FailsOnANonZeroExitOrAMissingProgramButNotOnOneStillRunning) {
  test::TempDir dir;
  XdgOpenLauncher failing(fake_opener(dir, "exit 3"), std::chrono::seconds(10));
  auto failed = failing.open(kUrl);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, LaunchError::Kind::kExited);
  // A status of 3 is reported as kExited, with the opener's path in the message.
  EXPECT_TRUE(failed.error().message().ends_with("/opener exited with status 3"))
      << failed.error().message();

  // The constructor is called without a wait here; the spawn error carries the generic text for
  // ENOENT.
  XdgOpenLauncher missing(dir.path() + "/no-such-program");
  auto not_started = missing.open(kUrl);
  ASSERT_FALSE(not_started);
  EXPECT_EQ(not_started.error(),
            (LaunchError{LaunchError::Kind::kSpawn, std::generic_category().message(ENOENT)}));

  // The script sends TERM to its own shell, so it ends by a signal rather than with an exit
  // status.
  XdgOpenLauncher signalled(fake_opener(dir, "kill -TERM $$"), std::chrono::seconds(10));
  auto killed = signalled.open(kUrl);
  ASSERT_FALSE(killed);
  EXPECT_EQ(killed.error().kind, LaunchError::Kind::kSignalled);
  EXPECT_TRUE(killed.error().message().ends_with(" ended by a signal"));

  // This launcher's opener would exit with 3, yet the error is kNotHttp, so an https URL is
  // refused on the URL alone.
  EXPECT_EQ(failing.open("https://127.0.0.1/").error(),
            (LaunchError{LaunchError::Kind::kNotHttp, "not an http URL"}));

  XdgOpenLauncher slow(fake_opener(dir, "sleep 5"), std::chrono::milliseconds(300));
  auto start = std::chrono::steady_clock::now();
  // The opener sleeps 5 s against a 300 ms wait, and open still succeeds well under 4 s, so an
  // opener still running at the timeout counts as success.
  EXPECT_TRUE(slow.open(kUrl));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

TEST(Launcher, RedirectPageEscapesTheUrl) {
  std::string page = redirect_page("http://x/\"><script>");
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  // The quote and both angle brackets become entities, so the URL cannot close the attribute or
  // open a tag.
  EXPECT_NE(page.find("http://x/&quot;&gt;&lt;script&gt;"), std::string::npos);
}

}  // namespace
}  // namespace kesa::web
