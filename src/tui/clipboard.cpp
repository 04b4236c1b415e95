/*
 * Copies text either to the system clipboard, through a helper program found on PATH that gets the
 * text over a socket pair, or to the terminal's clipboard through the OSC 52 escape sequence.
 * ClipboardEnv::from_process takes a snapshot of the environment, and clipboard_command picks the
 * helper from that snapshot. open_system_clipboard wraps the chosen helper in a CommandClipboard.
 * deliver_clipboard_text opens that clipboard on first use into the caller's pointer, keeps it for
 * later copies, and falls back to OSC 52 when the system route is skipped or fails.
 */
#include "tui/clipboard.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "core/export/export_text.hpp"
#include "core/platform/byte_io.hpp"
#include "core/platform/spawn.hpp"
#include "core/platform/unique_fd.hpp"

namespace kesa::tui {
namespace {

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

bool non_empty(const std::optional<std::string>& v) { return v && !v->empty(); }

// The first executable regular file named `name` in the directories of `path`.
std::optional<std::string> find_program(std::string_view name,
                                        const std::optional<std::string>& path) {
  // Without PATH nothing is searched. An empty entry means the current directory, so
  // "/usr/bin::/bin" tries /usr/bin/name, then ./name, then /bin/name.
  if (!path) return std::nullopt;
  std::string_view rest = *path;
  while (true) {
    const std::size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + std::string(name);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }

// Clamped at zero because poll waits forever on a negative timeout, and a passed deadline must end
// the wait at once.
int millis_left(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Writes all of `text` to the non-blocking socket before the deadline.
std::expected<void, IoError> send_all(int fd, std::string_view text,
                                      std::chrono::steady_clock::time_point deadline) {
  // A full socket is waited for until the deadline.
  auto send_some = [fd, deadline](std::string_view rest) -> std::expected<std::size_t, IoError> {
    for (;;) {
      // MSG_NOSIGNAL makes a send to a helper that already closed its end fail with EPIPE instead
      // of raising SIGPIPE in this process.
      const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        return std::unexpected(IoError::from_errno(errno));
      }
      pollfd p{fd, POLLOUT, 0};
      const int left = millis_left(deadline);
      // Without this check, a passed deadline would make poll return at once, and the loop would
      // retry the send endlessly.
      if (left == 0) return std::unexpected(IoError::other("timed out"));
      if (::poll(&p, 1, left) < 0 && errno != EINTR) {
        return std::unexpected(IoError::from_errno(errno));
      }
    }
  };
  return write_whole(text, send_some, IoError::write_zero);
}

// Waits for `pid` until the deadline, then kills it. The exit status, or none after a kill.
// A child that cannot be waited for any more has been reaped elsewhere: taken as a success.
std::optional<int> reap(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  const auto waited = wait_helper(pid, deadline);
  if (!waited) return 0;
  // No value means the deadline passed, so the child is killed and then waited for without a
  // limit, which leaves no zombie.
  if (*waited) return *waited;
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return std::nullopt;
}

class CommandClipboard final : public Clipboard {
 public:
  CommandClipboard(std::vector<std::string> argv, std::chrono::milliseconds timeout)
      : argv_(std::move(argv)), timeout_(timeout) {}

  std::expected<void, ClipboardError> set_text(std::string_view text) override {
    const std::string& tool = argv_.front();
    // "/usr/bin/xclip" gives "xclip"; a name without a slash is kept whole because npos + 1 wraps
    // to 0.
    const std::string name = tool.substr(tool.rfind('/') + 1);
    const auto fail = [](std::string text) {
      return std::unexpected(ClipboardError{std::move(text)});
    };
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
      return fail(fmt::format("cannot run {}: {}", name, IoError::from_errno(errno).message()));
    }
    UniqueFd ours(sv[0]);
    UniqueFd theirs(sv[1]);
    auto pid = spawn(theirs.get());
    // Dropping the parent's copy of the helper's end right after spawning means that, once the
    // helper exits, a send fails instead of filling the socket until the deadline.
    theirs = UniqueFd();
    if (!pid) {
      return fail(fmt::format("cannot run {}: {}", name, pid.error().message()));
    }
    // One deadline covers both writing and waiting, so the helper gets at most timeout_ in total
    // before it is killed.
    const auto deadline = now() + timeout_;
    ::fcntl(ours.get(), F_SETFL, ::fcntl(ours.get(), F_GETFL) | O_NONBLOCK);
    auto sent = send_all(ours.get(), text, deadline);
    // A helper that reads to end of input would not exit before the deadline while this end stays
    // open.
    ours = UniqueFd();  // end of input
    const auto status = reap(*pid, deadline);
    // A time-out, a failing exit or a signal is reported ahead of the write error it may have
    // caused.
    if (!status) {
      return fail(fmt::format("{} did not finish within {} ms", name, timeout_.count()));
    }
    if (WIFEXITED(*status) && WEXITSTATUS(*status) != 0) {
      return fail(fmt::format("{} exited with status {}", name, WEXITSTATUS(*status)));
    }
    if (WIFSIGNALED(*status)) {
      return fail(fmt::format("{} ended by signal {}", name, WTERMSIG(*status)));
    }
    if (!sent) {
      return fail(fmt::format("cannot write to {}: {}", name, sent.error().message()));
    }
    return {};
  }

 private:
  // Starts the program with `input` as its standard input (see `spawn_helper`).
  std::expected<pid_t, IoError> spawn(int input) const {
    auto pid = spawn_helper(argv_, input);
    if (!pid) return std::unexpected(IoError::from_errno(pid.error()));
    return *pid;
  }

  std::vector<std::string> argv_;
  std::chrono::milliseconds timeout_;
};

}  // namespace

ClipboardEnv ClipboardEnv::from_process() {
  ClipboardEnv env;
  env.remote_shell = std::getenv("SSH_CONNECTION") != nullptr || std::getenv("SSH_TTY") != nullptr;
  env.wayland_display = env_value("WAYLAND_DISPLAY");
  env.display = env_value("DISPLAY");
  env.path = env_value("PATH");
  return env;
}

std::optional<std::vector<std::string>> clipboard_command(const ClipboardEnv& env) {
  // Wayland is tried before X, and an empty variable counts as unset; if wl-copy is missing, xclip
  // and then xsel are still tried when DISPLAY is set.
  if (non_empty(env.wayland_display)) {
    if (auto p = find_program("wl-copy", env.path)) return std::vector<std::string>{*p};
  }
  if (non_empty(env.display)) {
    if (auto p = find_program("xclip", env.path)) {
      return std::vector<std::string>{*p, "-selection", "clipboard"};
    }
    if (auto p = find_program("xsel", env.path)) {
      return std::vector<std::string>{*p, "--clipboard", "--input"};
    }
  }
  return std::nullopt;
}

std::unique_ptr<Clipboard> make_command_clipboard(std::vector<std::string> argv,
                                                  std::chrono::milliseconds timeout) {
  return std::make_unique<CommandClipboard>(std::move(argv), timeout);
}

std::expected<std::unique_ptr<Clipboard>, ClipboardError> open_system_clipboard(
    const ClipboardEnv& env) {
  if (!non_empty(env.wayland_display) && !non_empty(env.display)) {
    return std::unexpected(ClipboardError{"no graphical display"});
  }
  auto argv = clipboard_command(env);
  if (!argv) {
    return std::unexpected(ClipboardError{"no clipboard program found (wl-copy, xclip or xsel)"});
  }
  return make_command_clipboard(std::move(*argv), kClipboardTimeout);
}

std::expected<void, IoError> write_osc52(std::string_view text, ByteWriter& out) {
  std::string sequence = "\x1b]52;c;";
  sequence += base64_encode(text);
  sequence += '\x07';
  if (auto w = out.write_all(sequence); !w) return std::unexpected(w.error());
  return out.flush();
}

ClipboardAnswer deliver_clipboard_text(std::unique_ptr<Clipboard>& clipboard, std::string_view text,
                                       ByteWriter& out, const ClipboardEnv& env,
                                       const ClipboardOpener& open) {
  using Kind = ClipboardAnswer::Kind;
  std::optional<ClipboardError> clipboard_error;
  // In a remote shell the system clipboard is never touched, so clipboard_error stays empty and a
  // too-large text gets the plain size message.
  if (!env.remote_shell) {
    // A failed open leaves the pointer empty, so the next copy tries to open it again, while an
    // opened clipboard whose set_text fails is kept.
    if (!clipboard) {
      auto opened = open(env);
      if (opened) {
        clipboard = std::move(*opened);
      } else {
        clipboard_error = opened.error();
      }
    }
    if (clipboard) {
      auto set = clipboard->set_text(text);
      if (set) return {Kind::kDelivered, {}};
      clipboard_error = set.error();
    }
  }
  // 102400 bytes still go through the terminal; 102401 bytes are refused.
  if (text.size() >= OSC52_LIMIT) {
    if (!clipboard_error) {
      return {Kind::kNotDelivered, "text too large for the terminal clipboard (limit 100 KiB)"};
    }
    return {Kind::kNotDelivered,
            fmt::format("system clipboard unavailable ({}) and text too large for the terminal "
                        "clipboard",
                        clipboard_error->message())};
  }
  if (auto w = write_osc52(text, out); !w) {
    return {Kind::kNotDelivered, "cannot write to the terminal: " + w.error().message()};
  }
  // kSent means only that the bytes were written to the terminal; nothing confirms that the
  // terminal applied them.
  return {Kind::kSent, {}};
}

}  // namespace kesa::tui
