// The terminal viewer of the real binary inside tmux, moving through a log: a range selection
// under a level filter, n and N across thousands of lines that do not match, go-to-line while a
// pipe is still writing, one G to the end of a pipe that is still writing, a file that grows and is
// then truncated under the viewer, and the detail of a line that is not valid JSON.
//
// Every test runs its own tmux server on a socket of its own, so the tests can run in parallel.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/tmux.hpp"

namespace kesa::test {
namespace {

// Line n (1-based) of a log: every 10th ERROR, every 5th otherwise WARN, else INFO; "needle" on
// the lines in `needles`; `word` before the number.
std::string log_text(int count, const std::vector<int>& needles = {}, const char* word = "event") {
  std::string out;
  for (int n = 1; n <= count; ++n) {
    const char* level = n % 10 == 0 ? "error" : n % 5 == 0 ? "warn" : "info";
    const bool hit = std::find(needles.begin(), needles.end(), n) != needles.end();
    out += fmt::format(R"({{"ts":"2025-01-02T03:04:05Z","level":"{}","msg":"{} {}{}"}})", level,
                       word, n, hit ? " needle" : "");
    out += '\n';
  }
  return out;
}

// A shell script that writes 50 lines ("event N"), waits for a file "go", writes up to line
// 400, and keeps the pipe open until a file "stop" exists.
const char* const kGatedWriter = R"(line() { echo "{\"level\":\"info\",\"msg\":\"event $1\"}"; }
i=1
while [ $i -le 50 ]; do line $i; i=$((i+1)); done
while [ ! -e go ]; do sleep 0.05; done
while [ $i -le 400 ]; do line $i; i=$((i+1)); done
while [ ! -e stop ]; do sleep 0.05; done
)";

std::string viewer_command(const std::string& args) {
  return fmt::format("'{}' {}", KESA_BINARY, args);
}

// The row whose text ends with the message `message`, or an empty text.
std::string row_with(const TmuxSession& t, const std::string& message) {
  for (std::string row : t.screen()) {
    row.erase(row.find_last_not_of(' ') + 1);
    if (row.ends_with(" " + message)) return row;
  }
  return {};
}

// The row that holds the focus mark, or an empty text.
std::string focused_row(const TmuxSession& t) {
  for (const std::string& row : t.screen()) {
    if (row.starts_with(">")) return row;
  }
  return {};
}

bool shows_row(const TmuxSession& t, const std::string& message) {
  return t.wait_for([&](const std::string&) { return !row_with(t, message).empty(); });
}

class TuiNavigation : public ::testing::Test {
 protected:
  void SetUp() override {
    if (tmux_program().empty()) GTEST_SKIP() << "tmux is not installed";
  }
  TempDir dir;
};

TEST_F(TuiNavigation, RangeSelectionUnderALevelFilterHoldsOnlyItsRows) {
  const std::string file = dir.write("app.jsonl", log_text(200));
  TmuxSession t(viewer_command("'" + file + "'"), 120, 30);
  ASSERT_TRUE(t.wait_for_text("200 lines")) << t.text();

  t.keys({"2"});
  ASSERT_TRUE(t.wait_for_status("40 rows")) << t.status();
  ASSERT_TRUE(t.wait_for_status("L 5/200")) << t.status();
  t.keys({"S-Down", "S-Down", "S-Down"});
  ASSERT_TRUE(t.wait_for_status("L 20/200")) << t.status();
  EXPECT_TRUE(t.wait_for_status("range…")) << t.status();
  t.keys({"v"});
  ASSERT_TRUE(t.wait_for_status("4 selected")) << t.status();
  EXPECT_EQ(t.status().find("range…"), std::string::npos) << t.status();

  // Without the filter the lines between are shown around line 20, and they were never selected.
  t.keys({"1"});
  ASSERT_TRUE(shows_row(t, "event 11")) << t.text();
  EXPECT_TRUE(t.wait_for_status("4 selected")) << t.status();
  // The gutter: the focus mark, then "*" on a selected row.
  const auto gutter = [&](const std::string& message) { return row_with(t, message).substr(0, 2); };
  EXPECT_EQ(gutter("event 10"), " *") << t.text();
  EXPECT_EQ(gutter("event 15"), " *") << t.text();
  EXPECT_EQ(gutter("event 20"), ">*") << t.text();
  EXPECT_EQ(gutter("event 11"), "  ") << t.text();
  EXPECT_EQ(gutter("event 25"), "  ") << t.text();
  t.keys({"q"});
  EXPECT_TRUE(t.wait_for_text("EXIT=0")) << t.text();
}

TEST_F(TuiNavigation, NextAndPreviousMatchCrossThousandsOfLines) {
  const std::string file = dir.write("app.jsonl", log_text(20000, {3, 15000}));
  TmuxSession t(viewer_command("'" + file + "'"), 120, 30);
  ASSERT_TRUE(t.wait_for_text("20,000 lines")) << t.text();

  t.keys({"/"});
  t.literal("needle");
  ASSERT_TRUE(t.wait_for_status("/needle")) << t.status();
  t.keys({"Enter"});
  ASSERT_TRUE(t.wait_for_status("L 3/20,000")) << t.status();
  t.keys({"n"});
  ASSERT_TRUE(t.wait_for_status("L 15,000/20,000")) << t.status();
  EXPECT_EQ(row_with(t, "event 15000 needle").rfind(">", 0), 0u) << t.text();
  t.keys({"n"});
  ASSERT_TRUE(t.wait_for_status("no more matches below")) << t.status();
  EXPECT_NE(t.status().find("L 15,000/20,000"), std::string::npos) << t.status();
  t.keys({"N"});
  ASSERT_TRUE(t.wait_for_status("L 3/20,000")) << t.status();
  t.keys({"N"});
  ASSERT_TRUE(t.wait_for_status("no more matches above")) << t.status();
  t.keys({"q"});
  EXPECT_TRUE(t.wait_for_text("EXIT=0")) << t.text();
}

TEST_F(TuiNavigation, GoToLineWaitsForAPipeThatIsStillWriting) {
  dir.write("writer.sh", kGatedWriter);
  TmuxSession t(fmt::format("sh writer.sh | {}", viewer_command("")), 120, 30, dir.path());
  ASSERT_TRUE(shows_row(t, "event 1")) << t.text();
  EXPECT_TRUE(t.wait_for_status("streaming")) << t.status();

  t.keys({":"});
  t.literal("300");
  t.keys({"Enter"});
  ASSERT_TRUE(t.wait_for_status("waiting for the index to reach line 300 (Esc cancels)"))
      << t.status();
  dir.write("go", "");
  ASSERT_TRUE(t.wait_for_status("L 300/")) << t.status();
  EXPECT_EQ(row_with(t, "event 300").rfind(">", 0), 0u) << "the focus is on it: " << t.text();
  EXPECT_NE(t.status().find("streaming"), std::string::npos) << "the pipe is still open";

  dir.write("stop", "");
  t.keys({"q"});
  EXPECT_TRUE(t.wait_for_text("EXIT=0")) << t.text();
}

TEST_F(TuiNavigation, OneEndKeyReachesTheLastLineOfAPipeThatIsStillWriting) {
  dir.write("writer.sh", kGatedWriter);
  // Every line a row (filled at once), and a filter (filled by the scan worker).
  for (const std::string args : {"", "--level info"}) {
    SCOPED_TRACE(args);
    std::filesystem::remove(dir.path() + "/go");
    std::filesystem::remove(dir.path() + "/stop");
    TmuxSession t(fmt::format("sh writer.sh | {}", viewer_command(args)), 120, 30, dir.path());
    ASSERT_TRUE(t.wait_for_text("indexing\u2026 50 lines")) << t.text();
    t.keys({"G"});
    ASSERT_TRUE(t.wait_for_status("L 50/")) << t.status();

    // New lines arrive while the focus rests on the old last line; one G goes to the new one.
    dir.write("go", "");
    ASSERT_TRUE(t.wait_for_text("indexing\u2026 400 lines")) << t.text();
    t.keys({"G"});
    EXPECT_TRUE(t.wait_for_status("L 400/")) << t.status();
    EXPECT_NE(focused_row(t).find("event 400"), std::string::npos) << t.text();

    dir.write("stop", "");
    t.keys({"q"});
    EXPECT_TRUE(t.wait_for_text("EXIT=0")) << t.text();
  }
}

TEST_F(TuiNavigation, GrownThenTruncatedFileIsReportedAndReopened) {
  const std::string file = dir.write("app.jsonl", log_text(200));
  TmuxSession t(viewer_command("'" + file + "'"), 120, 30);
  ASSERT_TRUE(t.wait_for_text("200 lines")) << t.text();

  {
    std::ofstream out(file, std::ios::app | std::ios::binary);
    out << log_text(10, {}, "later");
  }
  ASSERT_TRUE(t.wait_for_status("file has grown; this view is a snapshot (press o to reopen)"))
      << t.status();

  std::filesystem::resize_file(file, 0);
  ASSERT_TRUE(t.wait_for_status("file was truncated: rows may be stale; press o to reopen"))
      << t.status();
  {
    std::ofstream out(file, std::ios::app | std::ios::binary);
    out << log_text(50, {}, "fresh");
  }

  // o opens the picker in the file's directory; Ctrl+L starts a path there.
  t.keys({"o"});
  ASSERT_TRUE(t.wait_for_text("app.jsonl")) << t.text();
  t.keys({"C-l"});
  t.literal("app.jsonl");
  t.keys({"Enter"});
  ASSERT_TRUE(t.wait_for_text("50 lines")) << t.text();
  EXPECT_TRUE(shows_row(t, "fresh 1")) << t.text();
  EXPECT_EQ(t.text().find("event"), std::string::npos) << t.text();
  EXPECT_EQ(t.status().find("truncated"), std::string::npos) << t.status();
  t.keys({"q"});
  EXPECT_TRUE(t.wait_for_text("EXIT=0")) << t.text();
}

TEST_F(TuiNavigation, DetailOfAMalformedLineShowsItsStatusAndRawText) {
  const std::string file =
      dir.write("app.jsonl",
                "{\"level\":\"info\",\"msg\":\"first\"}\n{\"level\":\"warn\",\"msg\": broken here\n"
                "{\"level\":\"info\",\"msg\":\"third\"}\n");
  TmuxSession t(viewer_command("'" + file + "'"), 120, 30);
  ASSERT_TRUE(t.wait_for_text("3 lines")) << t.text();
  t.keys({"j"});
  ASSERT_TRUE(t.wait_for_status("L 2/3")) << t.status();
  t.keys({"Enter"});
  ASSERT_TRUE(t.wait_for_text("line 2 · offset 31 · ")) << t.text();
  EXPECT_TRUE(t.wait_for_text("INVALID JSON: ")) << t.text();
  EXPECT_TRUE(t.wait_for_text(R"({"level":"warn","msg": broken here)")) << t.text();
  EXPECT_EQ(t.text().find("third"), std::string::npos) << "the detail covers the table";

  t.keys({"Escape"});
  ASSERT_TRUE(t.wait_for_text("third")) << t.text();
  t.keys({"q"});
  EXPECT_TRUE(t.wait_for_text("EXIT=0")) << t.text();
}

}  // namespace
}  // namespace kesa::test
