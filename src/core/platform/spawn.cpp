/*
 * Starts helper programs with posix_spawnp and waits for them until a deadline. spawn_helper sets
 * the child's descriptors and signal state through file actions and spawn attributes. wait_helper
 * checks the child's status with waitpid and, between checks, sleeps on a pidfd or in short steps.
 */
#include "core/platform/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "core/platform/unique_fd.hpp"

extern char** environ;

namespace kesa {

std::expected<pid_t, int> spawn_helper(const std::vector<std::string>& argv, int input) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  if (input >= 0) {
    posix_spawn_file_actions_adddup2(&actions, input, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Descriptors from 3 up are closed in the child, so nothing the caller holds open is inherited,
  // whether or not it is close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // The child starts with nothing blocked and these signals at their default handling, whatever
  // this process ignores or blocks.
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // A copy, because posix_spawnp takes non-const char* arguments; the pointers into it stay valid
  // because args is not resized after they are taken.
  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  for (std::string& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  pid_t pid = 0;
  const int rc =
      ::posix_spawnp(&pid, args.front().c_str(), &actions, &attr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // rc is the error number itself, as posix_spawnp returns it rather than setting errno.
  if (rc != 0) return std::unexpected(rc);
  return pid;
}

std::expected<std::optional<int>, int> wait_helper(pid_t pid,
                                                   std::chrono::steady_clock::time_point deadline) {
  using std::chrono::milliseconds;
  // A failed pidfd_open gives -1, and the loop then falls back to sleeping in steps of at most 5
  // ms.
  const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  for (;;) {
    int status = 0;
    // With WNOHANG this gives 0 while the child runs, and the loop goes on; EINTR also goes round
    // again.
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return std::unexpected(errno);
    const auto left =
        std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    if (pidfd.get() >= 0) {
      pollfd p{pidfd.get(), POLLIN, 0};
      (void)::poll(&p, 1, static_cast<int>(left.count()));
    } else {
      std::this_thread::sleep_for(std::min(left, milliseconds(5)));
    }
  }
}

}  // namespace kesa
