// The terminal viewer of the real binary inside tmux: the first screen, movement and paging, a
// level filter, a search with n and its highlight, the help screen, a resize, a paste holding
// "q", Ctrl+C, keys read from the terminal while the log comes through a pipe, and rows holding
// characters that tmux draws narrower than kesa lays them out.
//
// Every test runs its own tmux server on a socket of its own, so the tests can run in parallel.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/process.hpp"
#include "support/tmux.hpp"

namespace kesa::test {
namespace {

using namespace std::chrono_literals;

// Line n (1-based): every 10th ERROR, every 5th otherwise WARN, else INFO; "needle" on the
// lines in `needles`.
std::string log_text(int count, const std::vector<int>& needles = {}) {
  std::string out;
  for (int n = 1; n <= count; ++n) {
    const char* level = n % 10 == 0 ? "error" : n % 5 == 0 ? "warn" : "info";
    const bool hit = std::find(needles.begin(), needles.end(), n) != needles.end();
    out += fmt::format(R"({{"ts":"2025-01-02T03:04:05Z","level":"{}","msg":"event {}{}"}})", level,
                       n, hit ? " needle" : "");
    out += '\n';
  }
  return out;
}

// A 120 x 30 window running `command`.
class Tmux : public TmuxSession {
 public:
  explicit Tmux(const std::string& command) : TmuxSession(command, 120, 30) {}
};

std::string viewer_command(const std::string& args) {
  return fmt::format("'{}' {}", KESA_BINARY, args);
}

class TuiTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (tmux_program().empty()) GTEST_SKIP() << "tmux is not installed";
  }
  TempDir dir;
};

TEST_F(TuiTmux, FirstScreenMovePageEndAndQuit) {
  const std::string file = dir.write("app.jsonl", log_text(200));
  Tmux t(viewer_command("'" + file + "'"));
  ASSERT_TRUE(t.wait_for_text("200 lines")) << t.text();
  auto rows = t.screen();
  ASSERT_EQ(rows.size(), 30u);
  EXPECT_NE(rows[0].find("app.jsonl"), std::string::npos) << rows[0];
  EXPECT_NE(rows[1].find("LEVEL"), std::string::npos) << rows[1];
  EXPECT_EQ(rows[2].rfind(">", 0), 0u) << rows[2];
  EXPECT_NE(rows[2].find("event 1"), std::string::npos) << rows[2];
  EXPECT_TRUE(t.wait_for_status("L 1/200")) << t.status();

  t.keys({"j", "Down"});
  EXPECT_TRUE(t.wait_for_status("L 3/200")) << t.status();
  t.keys({"NPage"});  // 27 body rows: a page is 26
  EXPECT_TRUE(t.wait_for_status("L 29/200")) << t.status();
  t.keys({"G"});
  EXPECT_TRUE(t.wait_for_status("L 200/200")) << t.status();
  t.keys({"Home"});
  EXPECT_TRUE(t.wait_for_status("L 1/200")) << t.status();

  t.keys({"q"});
  ASSERT_TRUE(t.wait_for_text("EXIT=0")) << t.text();
  EXPECT_EQ(t.format("#{alternate_on}"), "0") << "back on the normal screen";
  EXPECT_EQ(t.format("#{cursor_flag}"), "1") << "the cursor is visible again";
}

TEST_F(TuiTmux, LevelFilterSearchHighlightAndNextMatch) {
  const std::string file = dir.write("app.jsonl", log_text(300, {40, 90, 250}));
  Tmux t(viewer_command("'" + file + "'"));
  ASSERT_TRUE(t.wait_for_text("300 lines")) << t.text();

  t.keys({"3"});
  ASSERT_TRUE(t.wait_for_status("level filter ERROR+")) << t.status();
  ASSERT_TRUE(t.wait_for([&](const std::string&) {
    const auto rows = t.screen();
    return rows[2].find("event 10") != std::string::npos &&
           rows[3].find("event 20") != std::string::npos;
  })) << t.text();
  EXPECT_EQ(t.text().find("INFO"), std::string::npos) << "only errors are shown";
  EXPECT_TRUE(t.wait_for_status("30 rows")) << t.status();

  t.keys({"1", "/"});
  t.literal("needle");
  ASSERT_TRUE(t.wait_for_status("/needle")) << "the prompt shows its input: " << t.status();
  t.keys({"Enter"});
  ASSERT_TRUE(t.wait_for_status("L 40/300")) << t.status();
  // The match is drawn black on yellow.
  bool marked = false;
  for (const std::string& row : t.screen(true)) {
    marked =
        marked || (row.find("needle") != std::string::npos && row.find("43m") != std::string::npos);
  }
  EXPECT_TRUE(marked);
  t.keys({"n"});
  EXPECT_TRUE(t.wait_for_status("L 90/300")) << t.status();
  t.keys({"N"});
  EXPECT_TRUE(t.wait_for_status("L 40/300")) << t.status();
  t.keys({"q"});
  EXPECT_TRUE(t.wait_for_text("EXIT=0"));
}

TEST_F(TuiTmux, HelpScreenResizeAndTooSmall) {
  const std::string file = dir.write("app.jsonl", log_text(100));
  Tmux t(viewer_command("'" + file + "'"));
  ASSERT_TRUE(t.wait_for_text("100 lines")) << t.text();

  t.keys({"?"});
  ASSERT_TRUE(t.wait_for_text("kesa help")) << t.text();
  const std::string help = t.text();
  for (const char* line : {"Log viewer", "Move focused row", "Level filter"}) {
    EXPECT_NE(help.find(line), std::string::npos) << line;
  }
  for (int i = 0; i < 40; ++i) t.keys({"j"});
  EXPECT_TRUE(t.wait_for_text("Column chooser")) << "scrolled to the end: " << t.text();
  t.keys({"q"});  // closes the help, does not quit
  ASSERT_TRUE(
      t.wait_for([](const std::string& s) { return s.find("kesa help") == std::string::npos; }));
  EXPECT_EQ(t.text().find("EXIT="), std::string::npos);

  t.keys({"j", "j"});
  ASSERT_TRUE(t.wait_for_status("L 3/100"));
  t.tmux({"resize-window", "-t", "t", "-x", "70", "-y", "12"});
  ASSERT_TRUE(t.wait_for([&](const std::string&) {
    const auto rows = t.screen();
    return rows.size() == 12 && rows[11].find("L 3/100") != std::string::npos;
  })) << t.text();
  for (const std::string& row : t.screen()) {
    std::size_t chars = 0;
    for (unsigned char c : row) chars += (c & 0xC0) != 0x80 ? 1 : 0;
    EXPECT_LE(chars, 70u) << row;
  }
  t.tmux({"resize-window", "-t", "t", "-x", "15", "-y", "3"});
  ASSERT_TRUE(t.wait_for_text("terminal too s")) << t.text();
  t.tmux({"resize-window", "-t", "t", "-x", "120", "-y", "30"});
  ASSERT_TRUE(t.wait_for_status("L 3/100")) << "the state is kept through the resizes";
  t.keys({"C-c"});
  EXPECT_TRUE(t.wait_for_text("EXIT=0")) << "Ctrl+C quits";
}

TEST_F(TuiTmux, PastedTextNeverActsAsKeys) {
  const std::string file = dir.write("app.jsonl", log_text(50));
  Tmux t(viewer_command("'" + file + "'"));
  ASSERT_TRUE(t.wait_for_text("50 lines")) << t.text();
  t.tmux({"set-buffer", "-b", "p", "jjjq"});
  t.tmux({"paste-buffer", "-p", "-b", "p", "-t", "t"});
  t.keys({"/"});
  t.tmux({"paste-buffer", "-p", "-b", "p", "-t", "t"});
  t.literal("x");
  ASSERT_TRUE(t.wait_for_status("/x")) << "the paste typed nothing into the prompt: " << t.status();
  t.keys({"Escape"});
  // Esc waits briefly for a sequence to follow; a key sent within that time would be Alt+key.
  ASSERT_TRUE(t.wait_for([&](const std::string&) {
    return t.status().find("/x") == std::string::npos;
  })) << t.status();
  EXPECT_NE(t.status().find("L 1/50"), std::string::npos) << t.status();
  EXPECT_EQ(t.text().find("EXIT="), std::string::npos) << "a pasted q did not quit";
  t.keys({"q"});
  EXPECT_TRUE(t.wait_for_text("EXIT=0"));
}

TEST_F(TuiTmux, PipedLogTakesKeysFromTheTerminal) {
  const std::string file = dir.write("app.jsonl", log_text(120));
  Tmux t(fmt::format("cat '{}' | {}", file, viewer_command("")));
  ASSERT_TRUE(t.wait_for_text("event 1")) << t.text();
  EXPECT_NE(t.screen()[0].find("<stdin>"), std::string::npos) << t.screen()[0];
  t.keys({"G"});
  ASSERT_TRUE(t.wait_for_status("L 120/120")) << t.status();
  t.keys({"q"});
  EXPECT_TRUE(t.wait_for_text("EXIT=0")) << t.text();
}

// Characters whose width terminals disagree on. tmux 3.3a draws the emoji sequence joined by
// U+200D in 2 columns and the conjoining jamo in 2, where kesa's layout gives them 6 and 4;
// U+2714 with the emoji presentation selector it draws in 1, as kesa does.
const std::string kFamily =
    "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
const std::string kJamo = "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8";
const std::string kCheck = "\xE2\x9C\x94\xEF\xB8\x8F";

// The screen rows holding `needle`, trailing spaces trimmed.
std::vector<std::string> rows_with(const TmuxSession& t, const std::string& needle) {
  std::vector<std::string> found;
  for (std::string row : t.screen()) {
    if (row.find(needle) == std::string::npos) continue;
    row.erase(row.find_last_not_of(' ') + 1);
    found.push_back(row);
  }
  return found;
}

// Whether the one row holding `needle` ends with it: nothing of an older, longer row is left
// after it.
bool row_ends_with(const TmuxSession& t, const std::string& needle) {
  const std::vector<std::string> rows = rows_with(t, needle);
  return rows.size() == 1 && rows[0].ends_with(needle);
}

TEST_F(TuiTmux, RowsOfCharactersOfDisputedWidthLeaveNothingOfTheRowsTheyReplace) {
  const std::string old_text(300, 'O');
  const std::pair<std::string, std::string> clusters[] = {
      {kFamily, "family"}, {kJamo, "jamo"}, {kCheck, "check"}};
  // Long texts and rows of those characters take turns, so each step of the table's scroll draws
  // every row over one of the other kind.
  std::string log;
  for (int round = 1; round <= 4; ++round) {
    for (const auto& [cluster, name] : clusters) {
      log += R"({"level":"info","msg":")" + old_text + "\"}\n";
      log += R"({"level":"error","msg":")" + cluster + " " + name + " " + std::to_string(round) +
             "\"}\n";
    }
  }
  const std::string file = dir.write("app.jsonl", log);
  TmuxSession t(viewer_command("'" + file + "'"), 120, 10);
  ASSERT_TRUE(t.wait_for_text("24 lines")) << t.text();
  for (int line = 2; line <= 24; ++line) {
    t.keys({"j"});
    ASSERT_TRUE(t.wait_for_status(fmt::format("L {}/24", line))) << t.text();
  }
  // Lines 18 to 24 show: the rows of lines 18, 20, 22 and 24 end with their own text.
  for (const std::string tail : {"check 3", "family 4", "jamo 4", "check 4"}) {
    EXPECT_TRUE(row_ends_with(t, tail)) << tail << "\n" << t.text();
  }
  t.keys({"q"});
  EXPECT_TRUE(t.wait_for_text("EXIT=0")) << t.text();

  // The record detail: each line scrolled up over a longer one.
  const std::string record = R"({"a":")" + old_text + R"(","b":")" + kFamily + R"( family","c":")" +
                             kJamo + R"( jamo","d":")" + kCheck + R"( check"})";
  const std::string detail_file = dir.write("one.jsonl", record + "\n");
  // Four rows of the detail's six lines show, so that it scrolls.
  TmuxSession d(viewer_command("'" + detail_file + "'"), 120, 6);
  ASSERT_TRUE(d.wait_for_text("1 lines")) << d.text();
  d.keys({"Enter"});
  ASSERT_TRUE(d.wait_for_text("JSON object")) << d.text();
  ASSERT_TRUE(d.wait_for_text(R"("a": "OOOO)")) << d.text();
  d.keys({"j"});
  ASSERT_TRUE(d.wait_for([&](const std::string&) {
    return d.screen()[1].find(R"("a")") != std::string::npos;
  })) << d.text();
  EXPECT_TRUE(d.wait_for([&](const std::string&) {
    return row_ends_with(d, R"(family",)") && row_ends_with(d, R"(jamo",)") &&
           row_ends_with(d, R"(check")");
  })) << d.text();
  d.keys({"j"});
  EXPECT_TRUE(d.wait_for([&](const std::string& screen) {
    return screen.find("OO") == std::string::npos && row_ends_with(d, R"(family",)") &&
           row_ends_with(d, R"(jamo",)") && row_ends_with(d, R"(check")");
  })) << d.text();
  d.keys({"q"});
  ASSERT_TRUE(d.wait_for([](const std::string& screen) {
    return screen.find("JSON object") == std::string::npos;
  })) << d.text();
  d.keys({"q"});
  EXPECT_TRUE(d.wait_for_text("EXIT=0")) << d.text();
}

TEST_F(TuiTmux, SessionRemovesItsSocketWhenItEnds) {
  std::string socket;
  {
    TmuxSession t("true", 20, 5);
    socket = t.socket_path();
    ASSERT_FALSE(socket.empty());
    EXPECT_TRUE(std::filesystem::exists(socket));
  }
  EXPECT_FALSE(std::filesystem::exists(socket));
}

}  // namespace
}  // namespace kesa::test
