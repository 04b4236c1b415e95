// What the tests of the viewer under a real interactive shell in tmux share: the shells, the
// fixture's steps (a command typed at the prompt, waiting for bash to report stopped jobs, for
// the viewer's screen) and what /proc says of a process.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "support/process.hpp"
#include "support/pty_kesa.hpp"
#include "support/time_scale.hpp"
#include "support/tmux.hpp"

namespace kesa::test {

inline const std::string kBash = "env HISTFILE=/dev/null PS1='ready> ' bash --norc --noprofile -i";
inline const std::string kDash = "env PS1='ready> ' dash -i";

inline std::string fifty_events() {
  std::string log;
  for (int n = 1; n <= 50; ++n)
    log += fmt::format(R"({{"level":"info","msg":"event {}"}})", n) + "\n";
  return log;
}

inline bool installed(const char* program) {
  return run("/bin/sh", {"-c", fmt::format("command -v {}", program)}).status == 0;
}

// Polls `done` until it holds or the scaled `limit` has passed.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + scaled(limit);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// What /proc says of a process: its state letter ('T' stopped, 'Z' ended and not yet reaped;
// none once it is gone), its process group and its terminal's foreground process group.
struct ProcState {
  char state = '\0';
  long group = 0;
  long foreground = 0;
};

inline ProcState proc_state(pid_t pid) {
  const std::string stat = read_file(fmt::format("/proc/{}/stat", pid));
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream in(stat.substr(close + 1));
  ProcState out;
  long parent = 0, session = 0, tty = 0;
  in >> out.state >> parent >> out.group >> session >> tty >> out.foreground;
  return out;
}

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

// A thread of `pid` other than its main thread; 0 when it has none.
inline pid_t a_worker(pid_t pid) {
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid), error)) {
    const pid_t tid = std::stoi(entry.path().filename().native());
    if (tid != pid) return tid;
  }
  return 0;
}

inline int read_number(const std::string& path) {
  const std::string text = read_file(path);
  return text.empty() ? -1 : std::stoi(text);
}

inline bool has_row(const std::string& screen, const std::string& row) {
  std::istringstream in(screen);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line == row) return true;
  }
  return false;
}

inline std::size_t count(const std::string& text, const std::string& needle) {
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
      if (t.wait_for([&](const std::string& s) { return count(s, "Stopped") >= stops; },
                     std::chrono::milliseconds(500)))
        return true;
      t.keys({"Enter"});
    }
    ADD_FAILURE() << "the viewer did not stop:\n" << t.text();
    return false;
  }

  static bool wait_for_viewer(const TmuxSession& t, const std::string& row = "event 2") {
    return t.wait_for([&](const std::string& s) {
      return s.find(row) != std::string::npos && t.format("#{alternate_on}") == "1";
    });
  }

  // The terminal as the viewer leaves it: the normal screen, the cursor shown.
  static void expect_screen_back(const TmuxSession& t) {
    EXPECT_EQ(t.format("#{alternate_on}"), "0") << "back on the normal screen";
    EXPECT_EQ(t.format("#{cursor_flag}"), "1") << "the cursor is shown";
  }

  std::string at(const std::string& name) const { return dir.path() + "/" + name; }

  TempDir dir;
};

}  // namespace kesa::test
