/*
 * Starts a program through posix_spawn with its standard streams wired to pipes, then feeds the
 * input and drains both outputs in one poll loop so that neither side blocks on a full pipe. The
 * loop ends once standard output and error have both reached end of file or failed. After that the
 * child is reaped and its wait status is turned into an exit code. A deadline kills the child
 * (with peak, the runner's whole group) and then keeps waiting in five-second rounds for the pipes
 * to close. The helpers below give tests a removable directory, whole-file reads and directory
 * listings.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "support/time_scale.hpp"

extern char** environ;

namespace kesa::test {
namespace {

// Builds the child's environment from this process's environ, then applies each option in order: a
// value sets or replaces, and nullopt removes. Entries without '=' are dropped, and the map keeps
// one entry per name, sorted by name. Example: environ holding A=1 with options {A→nullopt, B→"2"}
// yields only "B=2".
std::vector<std::string> merged_environment(const RunOptions& options) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : options.env) {
    if (value) {
      vars[name] = *value;
    } else {
      vars.erase(name);
    }
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

// posix_spawn returns its error number rather than setting errno, so rc itself goes to strerror.
void check(int rc, const char* what) {
  if (rc != 0) throw std::runtime_error(std::string(what) + ": " + std::strerror(rc));
}

}  // namespace

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Every pipe end is close-on-exec, so the child keeps only the ends dup2'd onto 0, 1, 2 (and 3
  // with peak). If the child held the write ends, the parent's reads would never see end of file.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
      pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // With options.peak, the runner writes the child's peak here once the child has ended.
  int peak_pipe[2] = {-1, -1};
  if (options.peak && pipe2(peak_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // True when the test asked for the child to start without descriptor fd. Such a descriptor is
  // closed rather than wired, and closing 0 takes precedence over stdin_closed.
  const auto closed = [&](int fd) {
    return std::find(options.closed.begin(), options.closed.end(), fd) != options.closed.end();
  };
  if (closed(0)) {
    posix_spawn_file_actions_addclose(&actions, 0);
  } else if (options.stdin_closed) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  }
  for (const int fd : {1, 2}) {
    if (closed(fd)) {
      posix_spawn_file_actions_addclose(&actions, fd);
    } else {
      posix_spawn_file_actions_adddup2(&actions, fd == 1 ? out_pipe[1] : err_pipe[1], fd);
    }
  }
  // The directory change happens in the child only, leaving this process's current directory
  // alone.
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  constexpr int kPeakFd = 3;
  // kPeakFd is also passed to the runner as its first argument, so the two must agree.
  if (options.peak) posix_spawn_file_actions_adddup2(&actions, peak_pipe[1], kPeakFd);

  // The child starts with default signal dispositions, whatever the test runner set.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  // Ignored signals stay ignored across exec, so SIGPIPE is reset here rather than inherited from
  // the runner.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // A runner and its child form a group of their own (the attribute's group 0: a new one named
  // after the runner), so that a timeout ends both.
  posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETSIGDEF |
                                                     (options.peak ? POSIX_SPAWN_SETPGROUP : 0)));

  std::vector<std::string> argv_storage;
  // With peak, argv becomes runner, fd number, program, args..., so the program reaches the runner
  // as its third argument.
  if (options.peak) argv_storage = {KESA_PEAK_RUNNER, std::to_string(kPeakFd)};
  argv_storage.push_back(program);
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The char pointers point into argv_storage and env_storage, which must outlive the posix_spawn
  // call.
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env_storage = merged_environment(options);
  std::vector<char*> envp;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawn does no PATH search, so the front entry (the runner with peak, otherwise program)
  // must be a path.
  int rc =
      posix_spawn(&pid, argv_storage.front().c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The child's ends are closed here whether or not the spawn succeeded. On failure the parent's
  // own ends are closed too, before check throws.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (options.peak) close(peak_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    if (options.peak) close(peak_pipe[0]);
    check(rc, "posix_spawn");
  }

  if (options.started) options.started(pid);
  RunResult result;
  std::size_t written = 0;
  int in_fd = in_pipe[1];
  // With no input, the write end is closed at once so the child sees end of file. Otherwise it is
  // made non-blocking, so a write takes only what fits and the loop can keep draining output.
  if (options.stdin_closed || options.input.empty()) {
    close(in_fd);
    in_fd = -1;
  } else {
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  // Example: timeout_ms 30000 with a time scale of 3 gives a 90 s deadline.
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(scaled_ms(options.timeout_ms));
  bool killed = false;
  char buf[65536];
  // Standard input alone never keeps the loop going: once both outputs are done, any unwritten
  // input is dropped and its end is closed below.
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // On expiry the kill is sent once (a negated pid targets the whole group with peak). The
    // deadline is then pushed out so poll keeps waiting for the pipes to end.
    if (left.count() <= 0) {
      if (!killed) kill(options.peak ? -pid : pid, SIGKILL);
      killed = true;
      deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      continue;
    }
    // The poll timeout is the time left until the deadline; an interrupted poll just recomputes
    // it.
    int ready = poll(fds, n, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      // There is one write per readiness. A partial write advances written, and the rest waits for
      // the next POLLOUT.
      if (fds[i].fd == in_fd) {
        ssize_t w = write(in_fd, options.input.data() + written, options.input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        if (w < 0 && errno != EAGAIN) written = options.input.size();  // reader went away
        if (written >= options.input.size()) {
          close(in_fd);
          in_fd = -1;
        }
      } else {
        // The reference binds to out_fd or err_fd itself, so setting it to -1 drops that stream
        // from the next round.
        int& fd = fds[i].fd == out_fd ? out_fd : err_fd;
        std::string& sink = fds[i].fd == out_fd ? result.out : result.err;
        ssize_t r = read(fd, buf, sizeof buf);
        if (r > 0) {
          sink.append(buf, static_cast<std::size_t>(r));
        } else if (r == 0 || errno != EINTR) {
          close(fd);
          fd = -1;
        }
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  int status = 0;
  // waitpid is retried on EINTR so that a signal delivered to the test cannot leave the child
  // unreaped.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (options.peak) {
    // The runner's report; none when it was killed before writing one.
    std::string report;
    char part[32];
    ssize_t r = 0;
    // Reads to end of file, retrying on EINTR.
    while ((r = read(peak_pipe[0], part, sizeof part)) > 0 || (r < 0 && errno == EINTR)) {
      if (r > 0) report.append(part, static_cast<std::size_t>(r));
    }
    close(peak_pipe[0]);
    // stol parses the leading decimal number; an empty report leaves peak_kib at -1.
    if (!report.empty()) result.peak_kib = std::stol(report);
  }
  // Example: exit(3) gives 3, and death by SIGKILL (9) gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

RunResult run_kesa(const std::vector<std::string>& args, const RunOptions& options) {
  return run(KESA_BINARY, args, options);
}

TempDir::TempDir() {
  // mkdtemp replaces the trailing XXXXXX in place, so templ then names the created directory.
  std::string templ = (std::filesystem::temp_directory_path() / "kesa-test-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& bytes) const {
  std::string full = path_ + "/" + name;
  // The temporary stream truncates any existing file and is flushed and closed at the end of the
  // statement, so the file is complete when its path is returned.
  std::ofstream(full, std::ios::binary) << bytes;
  return full;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  // A file that cannot be opened yields an empty string, since nothing is extracted from its
  // buffer.
  ss << in.rdbuf();
  return ss.str();
}

std::set<std::string> entry_names(const std::filesystem::path& dir) {
  std::set<std::string> names;
  // Only direct entries are listed, without "." and "..". A missing directory makes the iterator
  // throw.
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

}  // namespace kesa::test
