// peak_runner FD PROGRAM [ARGS...]: runs PROGRAM with ARGS, writes its peak resident size in KiB
// to descriptor FD once it has ended, and ends as it did.
//
// A child's peak as wait4 reports it is at least its parent's peak when the child started its
// program: the system keeps the larger of the two across exec. A test process that holds large
// logs would hand its own peak to every program it starts; this runner's is a few hundred KiB.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: peak_runner FD PROGRAM [ARGS...]\n", stderr);
    return 125;
  }
  const int report = std::atoi(argv[1]);
  // The program does not inherit the report's descriptor.
  if (::fcntl(report, F_SETFD, FD_CLOEXEC) != 0) return 125;
  pid_t pid = 0;
  if (const int rc = ::posix_spawn(&pid, argv[2], nullptr, nullptr, argv + 2, environ); rc != 0) {
    std::fprintf(stderr, "peak_runner: cannot start %s\n", argv[2]);
    return 127;
  }
  int status = 0;
  struct rusage usage {};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 125;
  }
  ::dprintf(report, "%ld", usage.ru_maxrss);
  ::close(report);
  if (WIFSIGNALED(status)) {
    ::signal(WTERMSIG(status), SIG_DFL);
    ::raise(WTERMSIG(status));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}
