// The terminal viewer's file picker and export dialog through the built binary in tmux: choosing
// a file, refusing a FIFO, drawing on the terminal when standard output is redirected, exporting
// a filtered view, and cancelling or quitting during a long export without leaving a temporary
// file behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "support/process.hpp"
#include "support/pty_kesa.hpp"
#include "support/time_scale.hpp"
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
  const auto until = std::chrono::steady_clock::now() + scaled(limit);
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

// Holds the first open of an export's temporary file ("*.part") in a directory until released,
// through fanotify permission events (CAP_SYS_ADMIN): the export then cannot write a byte, let
// alone finish, before the test lets it go on. The file exists while its open is held. Every
// other open of a file in the directory is allowed at once.
class PartOpenGate {
 public:
  explicit PartOpenGate(const std::string& dir) {
    fd_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
    if (fd_ < 0) {
      error_ = std::string("fanotify_init: ") + std::strerror(errno);
      return;
    }
    if (::fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD,
                        dir.c_str()) != 0) {
      error_ = std::string("fanotify_mark: ") + std::strerror(errno);
      return;
    }
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }
  ~PartOpenGate() {
    thread_ = {};  // stopped and joined
    if (held_ >= 0) answer(held_);
    if (fd_ >= 0) ::close(fd_);  // which also allows anything still waiting
  }
  PartOpenGate(const PartOpenGate&) = delete;
  PartOpenGate& operator=(const PartOpenGate&) = delete;

  // Why the gate cannot work here; empty when it can.
  const std::string& error() const { return error_; }

  bool wait_held(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return held_ >= 0; });
  }

  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    if (held_ >= 0) answer(std::exchange(held_, -1));
  }

 private:
  void answer(int event_fd) {
    const fanotify_response response{event_fd, FAN_ALLOW};
    (void)!::write(fd_, &response, sizeof response);
    ::close(event_fd);
  }

  void serve(const std::stop_token& stop) {
    alignas(fanotify_event_metadata) std::array<char, 4096> buffer;
    while (!stop.stop_requested()) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
      if (got <= 0) continue;
      auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer.data());
      for (ssize_t left = got; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
        if (event->fd < 0) continue;
        std::error_code ec;
        const std::string path =
            fs::read_symlink("/proc/self/fd/" + std::to_string(event->fd), ec).string();
        std::lock_guard lock(mutex_);
        if (path.ends_with(".part") && held_ < 0 && !released_) {
          held_ = event->fd;
          changed_.notify_all();
        } else {
          answer(event->fd);
        }
      }
    }
  }

  int fd_ = -1;
  std::string error_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int held_ = -1;
  bool released_ = false;
  std::jthread thread_;
};

TEST(TuiExport, EscCancelsALongExportAndLeavesNoTemporaryFile) {
  TempDir dir;
  big_log(dir.path());
  PartOpenGate gate(dir.path());
  if (!gate.error().empty()) GTEST_SKIP() << "cannot hold the export: " << gate.error();
  Tmux tmux(dir.path(), kesa_command("big.jsonl"));
  start_long_export(tmux, dir);
  ASSERT_TRUE(gate.wait_held(30s));
  // The export is held before its first byte. F1 is taken after the Escape before it, so once
  // the help shows the export has been told to stop; ESC ESC O P reads as Esc then F1 however
  // the bytes arrive.
  tmux.keys({"Escape", "F1"});
  ASSERT_TRUE(tmux.wait_for_text("kesa help"));
  gate.release();
  EXPECT_TRUE(eventually([&] { return !has_part_file(dir.path()); }));
  tmux.keys({"Escape"});
  EXPECT_TRUE(tmux.wait_for_status("export cancelled"));
  EXPECT_FALSE(fs::exists(dir.path() + "/big.selection.csv"));
  tmux.keys({"q"});
  EXPECT_TRUE(tmux.wait_for_text("EXIT=0"));
}

TEST(TuiExport, QuittingDuringAnExportCancelsItAndLeavesNoTemporaryFile) {
  TempDir dir;
  big_log(dir.path());
  Tmux tmux(dir.path(), kesa_command("big.jsonl"));
  start_long_export(tmux, dir);
  tmux.keys({"q"});
  ASSERT_TRUE(tmux.wait_for_text("EXIT=0"));
  EXPECT_FALSE(has_part_file(dir.path()));
  EXPECT_FALSE(fs::exists(dir.path() + "/big.selection.csv"));
}

}  // namespace
}  // namespace kesa::test
