// The viewer under a real interactive bash with job control, in tmux: however the job moves
// between the background and the foreground (Ctrl+Z, then bg or a SIGCONT from outside, then
// fg; started with &, then fg), quitting leaves the terminal in the modes it had before the
// viewer started. While the viewer is in the background bash's line editor has the terminal in
// modes of its own (-icanon -echo -icrnl, no lnext or discard character); the viewer must never
// take those as the ones to put back, or the next command of the same script, which runs at
// once in whatever modes the viewer left, cannot read a line.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/tmux.hpp"

namespace kesa::test {
namespace {

using namespace std::chrono_literals;

bool has_row(const std::string& screen, const std::string& row) {
  std::istringstream in(screen);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line == row) return true;
  }
  return false;
}

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class TuiShell : public ::testing::Test {
 protected:
  void SetUp() override {
    if (tmux_program().empty()) GTEST_SKIP() << "tmux is not installed";
    if (run("/bin/sh", {"-c", "command -v bash"}).status != 0) GTEST_SKIP() << "no bash";
  }

  // Types `line` at the prompt and waits for it to have run.
  static bool command(const TmuxSession& t, const std::string& line, const std::string& mark) {
    t.literal(line + "; echo " + mark);
    t.keys({"Enter"});
    if (t.wait_for([&](const std::string& s) { return has_row(s, mark); })) return true;
    ADD_FAILURE() << "\"" << line << "\" did not finish:\n" << t.text();
    return false;
  }

  // Presses Enter until bash has reported `stops` stopped jobs in all.
  static bool wait_for_stops(const TmuxSession& t, std::size_t stops) {
    for (int i = 0; i < 60; ++i) {
      if (t.wait_for([&](const std::string& s) { return count(s, "Stopped") >= stops; }, 500ms))
        return true;
      t.keys({"Enter"});
    }
    ADD_FAILURE() << "the viewer did not stop:\n" << t.text();
    return false;
  }

  static bool wait_for_viewer(const TmuxSession& t) {
    return t.wait_for([&](const std::string& s) {
      return s.find("event 2") != std::string::npos && t.format("#{alternate_on}") == "1";
    });
  }

  TempDir dir;
};

TEST_F(TuiShell, LeavingAfterBackgroundAndForegroundRestoresTheShellsModes) {
  std::string log;
  for (int n = 1; n <= 50; ++n)
    log += fmt::format(R"({{"level":"info","msg":"event {}"}})", n) + "\n";
  dir.write("app.jsonl", log);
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
    TmuxSession t("env HISTFILE=/dev/null PS1='ready> ' bash --norc --noprofile -i", 120, 30,
                  dir.path());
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

}  // namespace
}  // namespace kesa::test
