// The terminal viewer's file picker and export dialog through the built binary in tmux: choosing
// a file, refusing a FIFO, drawing on the terminal when standard output is redirected, exporting
// a filtered view, and cancelling or quitting during a long export without leaving a temporary
// file behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "support/process.hpp"
#include "support/tmux.hpp"

namespace kesa::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A 100 x 24 window running `command` in `cwd`.
class Tmux : public TmuxSession {
 public:
  Tmux(const std::string& cwd, const std::string& command) : TmuxSession(command, 100, 24, cwd) {}
};

std::string kesa_command(const std::string& args) { return std::string(KESA_BINARY) + " " + args; }

bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

bool has_part_file(const fs::path& dir) {
  for (const auto& name : entry_names(dir)) {
    if (name.ends_with(".part")) return true;
  }
  return false;
}

std::string small_log() {
  std::string out;
  for (int i = 1; i <= 60; ++i) {
    const char* level = i % 10 == 0 ? "error" : i % 4 == 0 ? "warn" : "info";
    out += "{\"level\":\"" + std::string(level) + "\",\"msg\":\"line " + std::to_string(i) +
           "\",\"n\":" + std::to_string(i) + "}\n";
  }
  out += "not json at all\n";
  return out;
}

// About 35 MB: several seconds of CSV export, even in an optimised build.
std::string big_log_path(const TempDir& dir) {
  const std::string path = dir.path() + "/big.jsonl";
  std::ofstream out(path, std::ios::binary);
  std::string chunk;
  for (int i = 0; i < 300000; ++i) {
    chunk += "{\"ts\":\"2024-01-01T00:00:00Z\",\"level\":\"info\",\"msg\":\"hello world number ";
    chunk += std::to_string(i);
    chunk += "\",\"service\":\"api\",\"host\":\"h1\",\"extra\":{\"a\":[1,2,3]}}\n";
    if (chunk.size() > (1u << 20)) {
      out << chunk;
      chunk.clear();
    }
  }
  out << chunk;
  return path;
}

TEST(TuiPicker, RefusesAFifoThenOpensTheChosenFile) {
  TempDir dir;
  dir.write("app.jsonl", small_log());
  ASSERT_EQ(::mkfifo((dir.path() + "/pipe").c_str(), 0600), 0);
  fs::create_directory(dir.path() + "/sub");
  Tmux tmux(dir.path(), kesa_command(""));
  ASSERT_TRUE(tmux.wait_for_text(" Open file \u00b7 " + dir.path()));
  ASSERT_TRUE(tmux.wait_for_text(" sub/"));
  tmux.keys({"End", "Enter"});
  ASSERT_TRUE(tmux.wait_for_text(" pipe is not a regular file"));
  tmux.keys({"Up", "Enter"});
  ASSERT_TRUE(tmux.wait_for_text("app.jsonl \u00b7 "));
  ASSERT_TRUE(tmux.wait_for_text("line 1"));
  tmux.keys({"q"});
  EXPECT_TRUE(tmux.wait_for_text("EXIT=0"));
}

TEST(TuiPicker, DrawsOnTheTerminalWhenOutputIsRedirected) {
  TempDir dir;
  dir.write("app.jsonl", small_log());
  Tmux tmux(dir.path(), kesa_command("--web --no-open > out.txt"));
  ASSERT_TRUE(tmux.wait_for_text(" Open file \u00b7 "));
  tmux.keys({"/"});
  tmux.literal("zzz");
  ASSERT_TRUE(tmux.wait_for_text("(no matching entries)"));
  tmux.keys({"Escape", "Escape"});
  ASSERT_TRUE(tmux.wait_for_text("EXIT=0"));
  EXPECT_EQ(read_file(dir.path() + "/out.txt"), "");
}

// Runs the viewer on app.jsonl, filters WARN and above, and exports the view to `name` after
// `format_steps` presses of Right on the Format row. Returns the exported text.
std::string export_warn_view(const TempDir& dir, int format_steps, const std::string& name) {
  Tmux tmux(dir.path(), kesa_command("app.jsonl"));
  EXPECT_TRUE(tmux.wait_for_text("line 1"));
  tmux.keys({"2"});
  EXPECT_TRUE(tmux.wait_for_text("WARN+"));
  tmux.keys({"e"});
  EXPECT_TRUE(tmux.wait_for_text(" Export "));
  tmux.keys({"Down"});
  for (int i = 0; i < format_steps; ++i) tmux.keys({"Right"});
  tmux.keys({"Up", "Up", "C-u"});
  tmux.literal(name);
  tmux.keys({"Enter"});
  const std::string target = dir.path() + "/" + name;
  EXPECT_TRUE(eventually([&] { return fs::exists(target); }));
  EXPECT_TRUE(tmux.wait_for_text("exported 18 events to "));
  tmux.keys({"q"});
  EXPECT_TRUE(tmux.wait_for_text("EXIT=0"));
  return read_file(target);
}

TEST(TuiExport, FilteredViewMatchesPlainOutput) {
  TempDir dir;
  const std::string log = dir.write("app.jsonl", small_log());
  const RunResult plain = run_kesa({"--plain", "--level", "warn", log});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_NE(plain.out.find("line 4\""), std::string::npos);

  EXPECT_EQ(export_warn_view(dir, 0, "warn.jsonl"), plain.out);

  // CSV of the same view: a header line, then one line per event.
  const std::string csv = export_warn_view(dir, 2, "warn.csv");
  const auto lines = [](const std::string& text) {
    return std::count(text.begin(), text.end(), '\n');
  };
  EXPECT_EQ(lines(csv), lines(plain.out) + 1) << csv;
  EXPECT_NE(csv.find("line 8"), std::string::npos);
}

TEST(TuiCopy, YSendsTheFocusedLineThroughOsc52InARemoteShell) {
  TempDir dir;
  dir.write("app.jsonl", small_log());
  Tmux tmux(dir.path(), "env -u DISPLAY -u WAYLAND_DISPLAY SSH_TTY= " + kesa_command("app.jsonl"));
  tmux.tmux({"set-option", "-g", "set-clipboard", "on"});
  ASSERT_TRUE(tmux.wait_for_text("line 1"));
  tmux.keys({"j", "y"});
  ASSERT_TRUE(
      tmux.wait_for_text("sent 1 line to the terminal clipboard (OSC 52; delivery not confirmed)"));
  std::string buffer;
  EXPECT_TRUE(eventually([&] {
    buffer = tmux.tmux({"show-buffer"}).out;
    return !buffer.empty();
  }));
  EXPECT_EQ(buffer, "{\"level\":\"info\",\"msg\":\"line 2\",\"n\":2}\n");
}

// Starts a CSV export of a big log and waits for its temporary file.
void start_long_export(Tmux& tmux, const TempDir& dir) {
  ASSERT_TRUE(tmux.wait_for_text("hello world number 0"));
  tmux.keys({"e"});
  ASSERT_TRUE(tmux.wait_for_text(" Export "));
  tmux.keys({"Down", "Right", "Right"});
  ASSERT_TRUE(tmux.wait_for_text("big.selection.csv"));
  tmux.keys({"Enter"});
  ASSERT_TRUE(eventually([&] { return has_part_file(dir.path()); }));
}

TEST(TuiExport, EscCancelsALongExportAndLeavesNoTemporaryFile) {
  TempDir dir;
  big_log_path(dir);
  Tmux tmux(dir.path(), kesa_command("big.jsonl"));
  start_long_export(tmux, dir);
  tmux.keys({"Escape"});
  EXPECT_TRUE(eventually([&] { return !has_part_file(dir.path()); }));
  EXPECT_FALSE(fs::exists(dir.path() + "/big.selection.csv"));
  tmux.keys({"q"});
  EXPECT_TRUE(tmux.wait_for_text("EXIT=0"));
}

TEST(TuiExport, QuittingDuringAnExportCancelsItAndLeavesNoTemporaryFile) {
  TempDir dir;
  big_log_path(dir);
  Tmux tmux(dir.path(), kesa_command("big.jsonl"));
  start_long_export(tmux, dir);
  tmux.keys({"q"});
  ASSERT_TRUE(tmux.wait_for_text("EXIT=0"));
  EXPECT_FALSE(has_part_file(dir.path()));
  EXPECT_FALSE(fs::exists(dir.path() + "/big.selection.csv"));
}

}  // namespace
}  // namespace kesa::test
