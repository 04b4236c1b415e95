/*
 * Drives a detached tmux server on a socket name private to each session. Every command goes
 * through tmux(), which prepends the socket and an empty configuration and runs tmux with run().
 * The session runs the command, prints "EXIT=" with its status, then sleeps so the pane stays
 * readable. screen() captures the pane, and the wait_for family re-captures it every 50 ms until a
 * condition holds or the limit passes.
 */
#include "support/tmux.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace kesa::test {

// Looked up once per process through the shell; empty when tmux is not found.
const std::string& tmux_program() {
  static const std::string path = [] {
    std::string out = run("/bin/sh", {"-c", "command -v tmux"}).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }();
  return path;
}

TmuxSession::TmuxSession(const std::string& command, int width, int height,
                         const std::string& cwd) {
  static std::atomic<int> counter{0};
  // The pid plus a counter keep socket names distinct across test processes and across sessions
  // within one.
  socket_ = fmt::format("kesa-test-{}-{}", ::getpid(), counter++);
  // The echo and sleep keep the pane open after the command exits, so its last screen and "EXIT="
  // line stay readable.
  std::string shell = command + "; echo \"EXIT=$?\"; sleep 600";
  if (!cwd.empty()) shell = fmt::format("cd '{}' && {}", cwd, shell);
  const RunResult r = tmux({"new-session", "-d", "-x", std::to_string(width), "-y",
                            std::to_string(height), "-s", "t", shell});
  EXPECT_EQ(r.status, 0) << "tmux did not start: " << r.err;
  // The socket path is recorded only when the start succeeded, for the destructor to unlink.
  if (r.status == 0) socket_path_ = format("#{socket_path}");
}

// The server leaves its socket file behind when it is killed.
TmuxSession::~TmuxSession() {
  tmux({"kill-server"});
  if (!socket_path_.empty()) ::unlink(socket_path_.c_str());
}

RunResult TmuxSession::tmux(std::vector<std::string> args) const {
  // -L selects the private server, and -f /dev/null keeps any user configuration out.
  args.insert(args.begin(), {"-L", socket_, "-f", "/dev/null"});
  RunOptions options;
  options.stdin_closed = true;
  // TMUX is removed so that a test run from inside tmux is handled like any other.
  options.env = {{"TMUX", std::nullopt}};
  options.timeout_ms = 20000;
  return run(tmux_program(), args, options);
}

std::vector<std::string> TmuxSession::screen(bool escapes) const {
  std::vector<std::string> args = {"capture-pane", "-p", "-t", "t"};
  if (escapes) args.push_back("-e");
  const std::string out = tmux(args).out;
  std::vector<std::string> rows;
  std::size_t start = 0;
  // Only rows that end in a newline are kept.
  for (std::size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
    rows.push_back(out.substr(start, nl - start));
  }
  return rows;
}

std::string TmuxSession::text() const {
  std::string all;
  for (const std::string& row : screen()) all += row + "\n";
  return all;
}

void TmuxSession::keys(const std::vector<std::string>& names) const {
  std::vector<std::string> args = {"send-keys", "-t", "t"};
  args.insert(args.end(), names.begin(), names.end());
  tmux(args);
}

void TmuxSession::literal(const std::string& text) const {
  tmux({"send-keys", "-t", "t", "-l", text});
}

std::string TmuxSession::format(const std::string& what) const {
  std::string out = tmux({"display-message", "-p", "-t", "t", what}).out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

bool TmuxSession::wait_for(const std::function<bool(const std::string&)>& done,
                           std::chrono::milliseconds limit) const {
  // The limit is used as given, without scaling. One last check follows the deadline, so a screen
  // that appears at the very end still counts.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done(text())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done(text());
}

bool TmuxSession::wait_for_text(const std::string& needle, std::chrono::milliseconds limit) const {
  if (wait_for([&](const std::string& s) { return s.find(needle) != std::string::npos; }, limit)) {
    return true;
  }
  // Records a non-fatal failure together with the screen as it is now.
  ADD_FAILURE() << "never saw \"" << needle << "\" on:\n" << text();
  return false;
}

std::string TmuxSession::status() const {
  const auto rows = screen();
  // The status is the last captured row, or empty when nothing was captured.
  return rows.empty() ? "" : rows.back();
}

bool TmuxSession::wait_for_status(const std::string& needle) const {
  // Uses the default limit, and ignores the full text in favour of the last row.
  return wait_for([&](const std::string&) { return status().find(needle) != std::string::npos; });
}

}  // namespace kesa::test
