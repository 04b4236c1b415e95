// A tmux server of a test's own, running one shell command in a detached window: keys are sent
// to it and its screen is read back, so the terminal viewer of the built binary can be driven
// as a user would. Each object has its own socket, so tests run in parallel; the server is
// killed and its socket file removed when the object goes. Polls are bounded by generous
// limits for loaded CI machines.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace kesa::test {

// The tmux program's full path; empty when it is not installed.
const std::string& tmux_program();

class TmuxSession {
 public:
  // Starts `command` (a shell command line) in a `width` x `height` window, in `cwd` when it is
  // not empty. After the command ends the pane shows "EXIT={status}" and stays.
  TmuxSession(const std::string& command, int width, int height, const std::string& cwd = {});
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Runs a tmux client command against this server.
  RunResult tmux(std::vector<std::string> args) const;
  // The window's rows, with their colours and attributes as escape sequences when `escapes`.
  std::vector<std::string> screen(bool escapes = false) const;
  // The rows joined, each ended by "\n".
  std::string text() const;
  // tmux key names ("Enter", "Escape", "Down", "C-u") or single characters.
  void keys(const std::vector<std::string>& names) const;
  // Types `text` as it stands.
  void literal(const std::string& text) const;
  // A tmux format ("#{cursor_x}") evaluated for the window.
  std::string format(const std::string& what) const;

  // Polls the screen until `done` holds of its text.
  bool wait_for(const std::function<bool(const std::string&)>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  // Polls until the screen holds `needle`; on time-out the test fails with the screen shown.
  bool wait_for_text(const std::string& needle,
                     std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  // The status bar: the last row of the window.
  std::string status() const;
  bool wait_for_status(const std::string& needle) const;

  // The server's socket file, as the server reports it; empty when it did not start.
  const std::string& socket_path() const { return socket_path_; }

 private:
  std::string socket_;
  std::string socket_path_;
};

}  // namespace kesa::test
