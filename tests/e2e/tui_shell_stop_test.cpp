// The viewer under bash with job control, in tmux, where the terminal's one owner decides: keys
// that arrive in one read with Ctrl+Z are dropped with the suspend (as the terminal drops its
// input when a job stops) instead of running after fg; and a viewer stopped from outside
// (SIGSTOP, which it cannot see), then ended with kill %1 or sent on with bg, never writes its
// restore or set-up sequences into the shell's pane, nor changes the modes the shell has there.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e/tui_shell.hpp"
#include "support/process.hpp"
#include "support/tmux.hpp"

namespace kesa::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(TuiShell, KeysReadWithCtrlZAreDroppedNotRunAfterFg) {
  dir.write("app.jsonl", fifty_events());
  struct Case {
    const char* name;
    std::vector<std::string> keys;  // sent in one go: one write to the terminal
  };
  for (const Case& c :
       std::vector<Case>{{"C-z q", {"C-z", "q"}}, {"C-z e Enter", {"C-z", "e", "Enter"}}}) {
    SCOPED_TRACE(c.name);
    fs::remove(at("status"));
    TmuxSession t(kBash, 120, 30, dir.path());
    ASSERT_TRUE(t.wait_for_text("ready>"));
    t.literal(fmt::format("sh -c '\"{}\" app.jsonl; echo $? > status'", KESA_BINARY));
    t.keys({"Enter"});
    ASSERT_TRUE(wait_for_viewer(t)) << t.text();
    t.keys(c.keys);
    ASSERT_TRUE(wait_for_stops(t, 1));
    t.literal("fg");
    t.keys({"Enter"});
    // Back, or already gone by a q that ran after fg.
    ASSERT_TRUE(t.wait_for([&](const std::string& s) {
      return read_number(at("status")) >= 0 ||
             (s.find("event 2") != std::string::npos && t.format("#{alternate_on}") == "1");
    })) << t.text();
    if (read_number(at("status")) >= 0) {
      ADD_FAILURE() << "the viewer ended after fg:\n" << t.text();
      continue;
    }
    // A key after fg: once it shows, whatever came before it has been handled.
    t.keys({"G"});
    ASSERT_TRUE(t.wait_for_text("event 50"));
    EXPECT_EQ(t.text().find(" Export "), std::string::npos) << t.text();
    t.keys({"q"});
    ASSERT_TRUE(eventually([&] { return read_number(at("status")) >= 0; }, 10s)) << t.text();
    EXPECT_EQ(read_number(at("status")), 0);
    EXPECT_EQ(entry_names(dir.path()), (std::set<std::string>{"app.jsonl", "status"}))
        << "nothing exported";
  }
}

// The modes of the pane's terminal, read from outside.
termios pane_modes(const TmuxSession& t) {
  termios modes{};
  const int fd = ::open(t.format("#{pane_tty}").c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    ::tcgetattr(fd, &modes);
    ::close(fd);
  }
  return modes;
}

bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TEST_F(TuiShell, StoppedFromOutsideThenEndedOrSentOnItNeverTouchesTheShellsTerminal) {
  dir.write("app.jsonl", fifty_events());
  struct Case {
    const char* name;
    bool bg;  // sent on with bg (it stops again on taking the terminal) before kill %1
  };
  for (const Case& c :
       std::vector<Case>{{"SIGSTOP, kill %1", false}, {"SIGSTOP, bg, kill %1", true}}) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"job.pid", "kesa.pid", "status", "out.bytes"}) fs::remove(at(name));
    TmuxSession t(kBash, 120, 30, dir.path());
    ASSERT_TRUE(t.wait_for_text("ready>"));
    t.literal(
        fmt::format("sh -c 'trap : HUP INT TERM; echo $$ > job.pid; sh -c \"echo \\$\\$ > "
                    "kesa.pid; exec \\\"{}\\\" "
                    "app.jsonl\"; echo $? > status'",
                    KESA_BINARY));
    t.keys({"Enter"});
    ASSERT_TRUE(wait_for_viewer(t)) << t.text();
    const pid_t job = read_number(at("job.pid"));
    const pid_t kesa = read_number(at("kesa.pid"));
    ASSERT_GT(job, 0);
    ASSERT_GT(kesa, 0);
    // The whole job, as a supervisor or a user's kill -STOP of the job does: bash sees it stopped.
    ::kill(-job, SIGSTOP);
    ASSERT_TRUE(wait_for_stops(t, 1));
    // From here on, every byte that reaches the terminal.
    t.tmux({"pipe-pane", "-t", "t", "-o", fmt::format("cat >> '{}'", at("out.bytes"))});
    if (c.bg) {
      t.literal("bg");
      t.keys({"Enter"});
      // Going on in the background, it stops again on taking the terminal.
      ASSERT_TRUE(wait_for_stops(t, 2));
    }
    ASSERT_TRUE(t.wait_for([&](const std::string& s) { return has_row(s, "ready>"); }));
    // The modes bash's line editor keeps while it waits for a command.
    const termios shells = pane_modes(t);
    t.literal("kill %1");
    t.keys({"Enter"});
    ASSERT_TRUE(eventually([&] { return read_number(at("status")) >= 0; }, 10s))
        << "the viewer did not end; its state: " << proc_state(kesa).state << "\n"
        << t.text();
    EXPECT_EQ(read_number(at("status")), 128 + SIGTERM) << "ended by the signal";
    EXPECT_TRUE(same_modes(pane_modes(t), shells)) << "the line editor's modes are kept";
    ASSERT_TRUE(command(t, "echo", "mark-end"));
    ASSERT_TRUE(eventually(
        [&] { return read_file(at("out.bytes")).find("mark-end") != std::string::npos; }, 10s));
    // (bash's line editor writes bracketed paste's sequences of its own.)
    const std::string bytes = read_file(at("out.bytes"));
    EXPECT_EQ(bytes.find("\x1b[?1049"), std::string::npos) << fmt::format("{:?}", bytes);
    EXPECT_EQ(bytes.find("\x1b[?25"), std::string::npos) << fmt::format("{:?}", bytes);
  }
}

}  // namespace
}  // namespace kesa::test
