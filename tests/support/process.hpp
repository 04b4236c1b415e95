// Runs a program to completion with given arguments, standard input and
// environment changes (or with standard streams closed), and captures what it wrote and how it
// ended. Used by the
// end-to-end tests that drive the built kesa binary through pipes. Also the small
// file-system helpers tests share: a private directory, reading a file, listing a
// directory, and a scoped change of the current directory.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kesa::test {

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;     // exit status, or 128 + signal number
  long peak_kib = -1;  // with RunOptions::peak: the child's peak resident size, in KiB
};

struct RunOptions {
  std::string input;          // written to standard input, then closed
  bool stdin_closed = false;  // pass /dev/null instead of a pipe
  std::vector<std::pair<std::string, std::optional<std::string>>>
      env;                  // set, or unset when nullopt
  std::string cwd;          // empty: inherit
  int timeout_ms = 30000;   // killed after this; status 128 + SIGKILL
  std::vector<int> closed;  // standard descriptors (0, 1, 2) the child starts without
  // Called with the child's process id once it is started, before its output is read (so the
  // child must not fill a pipe's worth of output meanwhile).
  std::function<void(int pid)> started;
  // Measure the child's peak resident size (RunResult::peak_kib). The child is then started by
  // a small runner of its own, whose process id is what `started` is given.
  bool peak = false;
};

// Runs `program` with `args` (argv[0] is `program`).
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options = {});

// Runs the kesa binary under test.
RunResult run_kesa(const std::vector<std::string>& args, const RunOptions& options = {});

// A private directory removed with its contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes `bytes` to `name` inside the directory and returns its full path.
  std::string write(const std::string& name, const std::string& bytes) const;

 private:
  std::string path_;
};

std::string read_file(const std::string& path);

// The names of the entries directly inside `dir`.
std::set<std::string> entry_names(const std::filesystem::path& dir);

// Sets the current directory to `dir` for its lifetime; the old one is restored afterwards.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCwd() { std::filesystem::current_path(old_); }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path old_;
};

}  // namespace kesa::test
