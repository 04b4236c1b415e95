// Plain output on live input: what has been read is written out before kesa waits for more
// (tail -f app.log | kesa --plain --level error), without waiting for the end of the input,
// whether the input is standard input or a FIFO named as FILE.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/process.hpp"

extern char** environ;

namespace kesa::test {
namespace {

constexpr std::chrono::seconds kGenerous{20};

// kesa with its input on a pipe that stays open until `close_input`, and its standard output
// read with a time-out. The pipe is standard input, or, with `fifo`, a FIFO made at that path
// and named as FILE (then standard input is /dev/null).
class LiveKesa {
 public:
  explicit LiveKesa(std::vector<std::string> args, const std::optional<std::string>& fifo = {}) {
    if (fifo && ::mkfifo(fifo->c_str(), 0600) != 0) return;
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (fifo) {
      args.push_back(*fifo);
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    } else {
      posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    args.insert(args.begin(), KESA_BINARY);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, KESA_BINARY, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    if (fifo && pid_ > 0) {
      ::close(in_);
      in_ = open_writer(*fifo);
    }
  }
  ~LiveKesa() {
    close_input();
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0 && in_ >= 0; }

  void send(const std::string& bytes) {
    std::string_view rest = bytes;
    while (!rest.empty()) {
      const ssize_t n = ::write(in_, rest.data(), rest.size());
      if (n <= 0) return;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  // Reads standard output until it holds `want` or `timeout` passes; returns what it holds.
  const std::string& read_until(const std::string& want, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (output_.find(want) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      struct pollfd ready {
        out_, POLLIN, 0
      };
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) break;
      output_.append(buffer, static_cast<std::size_t>(n));
    }
    return output_;
  }

  // Closes standard input and waits for the exit status.
  int finish() {
    close_input();
    read_until("\x01never", std::chrono::seconds(30));
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  // The writing end of the FIFO, opened once kesa has opened it for reading.
  static int open_writer(const std::string& fifo) {
    const auto deadline = std::chrono::steady_clock::now() + kGenerous;
    while (std::chrono::steady_clock::now() < deadline) {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string output_;
};

TEST(PlainLive, FilteredLinesAppearBeforeTheInputEnds) {
  TempDir dir;
  const std::optional<std::string> inputs[] = {std::nullopt, dir.path() + "/pipe"};
  for (const auto& fifo : inputs) {
    SCOPED_TRACE(fifo ? "a FIFO named as FILE" : "standard input");
    LiveKesa kesa({"--plain", "--level", "error"}, fifo);
    ASSERT_TRUE(kesa.started());
    kesa.send("{\"level\":\"info\",\"msg\":\"quiet\"}\n{\"level\":\"error\",\"msg\":\"first\"}\n");
    EXPECT_EQ(kesa.read_until("first", kGenerous), "{\"level\":\"error\",\"msg\":\"first\"}\n");
    // Once kesa runs, a line that matches is written within a second.
    kesa.send("{\"level\":\"fatal\",\"msg\":\"second\"}\n");
    EXPECT_EQ(
        kesa.read_until("second", std::chrono::seconds(1)),
        "{\"level\":\"error\",\"msg\":\"first\"}\n{\"level\":\"fatal\",\"msg\":\"second\"}\n");
    EXPECT_EQ(kesa.finish(), 0);
  }
}

TEST(PlainLive, PassthroughAndTableRowsAppearBeforeTheInputEnds) {
  {
    LiveKesa kesa({"--plain"});
    ASSERT_TRUE(kesa.started());
    kesa.send("one\r\ntwo\n");
    EXPECT_EQ(kesa.read_until("two\n", kGenerous), "one\ntwo\n");
    EXPECT_EQ(kesa.finish(), 0);
  }
  // A table waits for its sample (256 objects here), then shows rows as they come.
  LiveKesa kesa({"--plain=table", "--columns", "msg"});
  ASSERT_TRUE(kesa.started());
  std::string head;
  for (int i = 0; i < 256; ++i) head += "{\"msg\":\"m" + std::to_string(i) + "\"}\n";
  kesa.send(head);
  EXPECT_NE(kesa.read_until("m255\n", kGenerous).find("MSG\nm0\n"), std::string::npos);
  kesa.send("{\"msg\":\"late\"}\n");
  EXPECT_TRUE(kesa.read_until("late\n", kGenerous).ends_with("m255\nlate\n"));
  EXPECT_EQ(kesa.finish(), 0);
}

}  // namespace
}  // namespace kesa::test
