// The viewer under a real interactive shell with job control (bash, and dash), in tmux: however
// the job moves between the background and the foreground (Ctrl+Z, then bg or a SIGCONT from
// outside, then fg; started with &, then fg), quitting leaves the terminal in the modes it had
// before the viewer started. While the viewer is in the background bash's line editor has the
// terminal in modes of its own (-icanon -echo -icrnl, no lnext or discard character); the viewer
// must never take those as the ones to put back, or the next command of the same script, which
// runs at once in whatever modes the viewer left, cannot read a line.
//
// Told to end while it is stopped or in the background, the viewer ends at once, by that signal,
// without touching the terminal again; a fatal signal sent with a SIGCONT to a suspended viewer
// ends it without the terminal being set up again, whichever thread takes it.
#include "e2e/tui_shell.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.hpp"
#include "support/pty_kesa.hpp"
#include "support/time_scale.hpp"
#include "support/tmux.hpp"

namespace kesa::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(TuiShell, LeavingAfterBackgroundAndForegroundRestoresTheShellsModes) {
  dir.write("app.jsonl", fifty_events());
  const std::string viewer = fmt::format("\"{}\" app.jsonl", KESA_BINARY);

  enum class Way { kBg, kContinuedFromOutside, kStartedInBackground };
  struct Case {
    const char* name;
    Way way;
  };
  // Whether the viewer continued by `bg` reads the terminal before or after bash's line editor
  // takes it back is a race; the other two ways let the viewer come to the terminal only
  // while the line editor has it.
  for (const Case& c : std::vector<Case>{
           {"Ctrl+Z, bg, fg", Way::kBg},
           {"Ctrl+Z, continued from outside while bash reads a command, fg",
            Way::kContinuedFromOutside},
           {"started with & while bash reads a command, fg", Way::kStartedInBackground}}) {
    SCOPED_TRACE(c.name);
    // Each case waits for its own after.a, so none may be left by the case before.
    for (const char* name : {"job.pid", "before.g", "before.a", "after.g", "after.a"})
      std::filesystem::remove(dir.path() + "/" + name);
    TmuxSession t(kBash, 120, 30, dir.path());
    ASSERT_TRUE(t.wait_for_text("ready>"));
    ASSERT_TRUE(command(t, "stty -g > before.g; stty -a > before.a", "mark-before"));

    // A script: the viewer, then what reads the terminal's modes right after it. The script's
    // shell leads the job, so its process id is the job's process group.
    const std::string script =
        fmt::format("sh -c 'echo $$ > job.pid; {}{}; stty -g > after.g; stty -a > after.a'",
                    c.way == Way::kStartedInBackground ? "sleep 1; " : "", viewer);
    if (c.way == Way::kStartedInBackground) {
      t.literal(script + " &");
      t.keys({"Enter"});
      // It stops as soon as it wants the terminal.
      ASSERT_TRUE(wait_for_stops(t, 1));
    } else {
      t.literal(script);
      t.keys({"Enter"});
      ASSERT_TRUE(wait_for_viewer(t)) << t.text();
      t.keys({"C-z"});
      ASSERT_TRUE(wait_for_stops(t, 1));
      if (c.way == Way::kBg) {
        t.literal("bg");
        t.keys({"Enter"});
      } else {
        ::kill(-std::stoi(read_file(dir.path() + "/job.pid")), SIGCONT);
      }
      // Going on in the background, it stops again on taking the terminal.
      ASSERT_TRUE(wait_for_stops(t, 2));
    }
    t.literal("fg");
    t.keys({"Enter"});
    ASSERT_TRUE(wait_for_viewer(t)) << t.text();
    t.keys({"q"});
    ASSERT_TRUE(t.wait_for_text("ready>"));
    ASSERT_TRUE(t.wait_for([&](const std::string&) {
      return !read_file(dir.path() + "/after.a").empty();
    })) << t.text();

    EXPECT_EQ(read_file(dir.path() + "/after.g"), read_file(dir.path() + "/before.g"))
        << "before:\n"
        << read_file(dir.path() + "/before.a") << "after:\n"
        << read_file(dir.path() + "/after.a");
  }
}

// Stopped with Ctrl+Z, sent to the background with bg, or started with &, the viewer is told to
// end. Its loop cannot take the quit path, and setting the terminal up again from the
// background would only stop it once more (SIGTTOU) until it is brought back with fg: it ends at
// once, by that signal, with its temporary files removed, and writes nothing more to the
// terminal it already put back, which its shell has now.
TEST_F(TuiShell, ToldToEndWhileStoppedOrInTheBackgroundItEndsAtOnce) {
  dir.write("app.jsonl", fifty_events());
  big_log(dir.path());
  const bool dash = installed("dash");

  enum class Away { kCtrlZ, kCtrlZThenBg, kStartedInBackground };
  struct Case {
    const char* name;
    const std::string& shell;
    Away away;
    const char* kill;  // typed at the shell's prompt
    int signal;
    bool exporting = false;
  };
  // bash's kill follows SIGTERM and SIGHUP to a stopped job with SIGCONT; other signals, and
  // dash's kill, need their own.
  for (const Case& c : std::vector<Case>{
           {"bash: Ctrl+Z, kill %1", kBash, Away::kCtrlZ, "kill %1", SIGTERM},
           {"bash: Ctrl+Z, kill -HUP %1", kBash, Away::kCtrlZ, "kill -HUP %1", SIGHUP},
           {"bash: Ctrl+Z, SIGINT and SIGCONT", kBash, Away::kCtrlZ, "kill -INT %1; kill -CONT %1",
            SIGINT},
           {"bash: Ctrl+Z, bg, kill %1", kBash, Away::kCtrlZThenBg, "kill %1", SIGTERM},
           {"bash: started with &, kill %1", kBash, Away::kStartedInBackground, "kill %1", SIGTERM},
           {"bash: Ctrl+Z during an export, kill %1", kBash, Away::kCtrlZ, "kill %1", SIGTERM,
            true},
           {"dash: Ctrl+Z, SIGTERM and SIGCONT", kDash, Away::kCtrlZ, "kill %1; kill -CONT %1",
            SIGTERM},
           {"dash: started with &, SIGHUP and SIGCONT", kDash, Away::kStartedInBackground,
            "kill -HUP %1; kill -CONT %1", SIGHUP}}) {
    SCOPED_TRACE(c.name);
    if (&c.shell == &kDash && !dash) continue;
    for (const char* name : {"job.pid", "status", "out.bytes"}) fs::remove(at(name));
    TmuxSession t(c.shell, 120, 30, dir.path());
    ASSERT_TRUE(t.wait_for_text("ready>"));
    // The script's shell leads the job and outlives the viewer (its traps run only once the
    // viewer has ended) to write down how the viewer ended.
    const std::string job =
        fmt::format("sh -c 'trap : HUP INT TERM; echo $$ > job.pid; \"{}\" {}; echo $? > status'",
                    KESA_BINARY, c.exporting ? "big.jsonl" : "app.jsonl");
    if (c.away == Away::kStartedInBackground) {
      t.literal(job + " &");
      t.keys({"Enter"});
      // It stops as soon as it wants the terminal.
      ASSERT_TRUE(wait_for_stops(t, 1));
    } else {
      t.literal(job);
      t.keys({"Enter"});
      ASSERT_TRUE(wait_for_viewer(t, c.exporting ? "hello world number 0" : "event 2"));
      if (c.exporting) {
        t.keys({"e"});
        ASSERT_TRUE(t.wait_for_text(" Export "));
        t.keys({"Down", "Right", "Right", "Enter"});  // the format row, CSV, confirm
        ASSERT_TRUE(eventually([&] { return has_part_file(dir.path()); }, 30s)) << t.text();
      }
      t.keys({"C-z"});
      ASSERT_TRUE(wait_for_stops(t, 1));
      if (c.away == Away::kCtrlZThenBg) {
        t.literal("bg");
        t.keys({"Enter"});
        // Going on in the background, it stops again on taking the terminal.
        ASSERT_TRUE(wait_for_stops(t, 2));
      }
    }
    // From here on, every byte that reaches the terminal.
    t.tmux({"pipe-pane", "-t", "t", "-o", fmt::format("cat >> '{}'", at("out.bytes"))});
    t.literal(c.kill);
    t.keys({"Enter"});

    if (!eventually([&] { return read_number(at("status")) >= 0; }, 10s)) {
      const pid_t job_group = read_number(at("job.pid"));
      ADD_FAILURE() << "the viewer did not end; its job's state: " << proc_state(job_group).state
                    << "\n"
                    << t.text();
      if (job_group > 0) ::kill(-job_group, SIGKILL);
      continue;
    }
    EXPECT_EQ(read_number(at("status")), 128 + c.signal) << "ended by the signal";
    if (c.exporting) {
      EXPECT_FALSE(has_part_file(dir.path()));
      EXPECT_FALSE(fs::exists(at("big.selection.csv"))) << "ended, not finished";
    }
    ASSERT_TRUE(command(t, "echo", "mark-end"));
    ASSERT_TRUE(eventually(
        [&] { return read_file(at("out.bytes")).find("mark-end") != std::string::npos; }, 10s));
    const std::string bytes = read_file(at("out.bytes"));
    EXPECT_EQ(bytes.find("\x1b[?1049"), std::string::npos) << fmt::format("{:?}", bytes);
    EXPECT_EQ(bytes.find("\x1b[?25"), std::string::npos) << fmt::format("{:?}", bytes);
    expect_screen_back(t);
  }
}

// A supervisor's fatal signal and SIGCONT, back to back, to a suspended viewer (any signal whose
// default action ends the process): whichever thread takes the signal, the viewer never sets the
// terminal up again, and dies by that signal with the terminal as its shell keeps it. Taken by a
// worker, the signal's handler races the main thread going on with the SIGCONT (about one round
// in three went wrong before), so most rounds send it to a worker thread, and the rest to the
// process, as a supervisor does.
TEST_F(TuiShell, AFatalSignalWithAContinueEndsASuspendedViewer) {
  dir.write("app.jsonl", fifty_events());
  constexpr int kRounds = 12;
  constexpr int kSignals[] = {SIGALRM, SIGUSR1};
  std::vector<std::string> shells = {kBash};
  if (installed("dash")) shells.push_back(kDash);
  for (const std::string& shell : shells) {
    SCOPED_TRACE(shell);
    TmuxSession t(shell, 120, 30, dir.path());
    ASSERT_TRUE(t.wait_for_text("ready>"));
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(fmt::format("round {}", round));
      for (const char* name : {"job.pid", "kesa.pid", "status"}) fs::remove(at(name));
      // The viewer under a script's shell that writes down how it ended; the viewer's own shell
      // execs it, to name its process.
      t.literal(
          fmt::format("sh -c 'echo $$ > job.pid; sh -c \"echo \\$\\$ > kesa.pid; exec "
                      "\\\"{}\\\" app.jsonl\"; echo $? > status'",
                      KESA_BINARY));
      t.keys({"Enter"});
      ASSERT_TRUE(wait_for_viewer(t)) << t.text();
      const pid_t job = read_number(at("job.pid"));
      const pid_t kesa = read_number(at("kesa.pid"));
      ASSERT_GT(kesa, 0);
      t.keys({"C-z"});
      // Stopped, and the shell has the terminal back.
      ASSERT_TRUE(eventually(
          [&] {
            const ProcState p = proc_state(kesa);
            return p.state == 'T' && p.foreground != p.group;
          },
          30s))
          << t.text();

      const int sig = kSignals[round % 2];
      // ThreadSanitizer runs a handler only once the thread that took the signal enters its
      // runtime again, which an idle worker may not do for as long as the test waits; a signal
      // sent to the stopped process may be taken by any thread once it goes on. There the
      // signal goes to the main thread, which runs into its own waits right after the SIGCONT.
      if (kThreadSanitizer) {
        ::syscall(SYS_tgkill, kesa, kesa, sig);
      } else if (round % 3 == 2) {
        ::kill(kesa, sig);
      } else {
        const pid_t worker = a_worker(kesa);
        ASSERT_GT(worker, 0) << "the viewer runs a worker thread";
        ::syscall(SYS_tgkill, kesa, worker, sig);
      }
      ::kill(-job, SIGCONT);
      if (!eventually([&] { return read_number(at("status")) >= 0; }, 10s)) {
        ADD_FAILURE() << "the viewer did not end; its state: " << proc_state(kesa).state << "\n"
                      << t.text();
        ::kill(-job, SIGKILL);
        return;
      }
      EXPECT_EQ(read_number(at("status")), 128 + sig) << "ended by the signal";
      expect_screen_back(t);
    }
  }
}

}  // namespace
}  // namespace kesa::test
