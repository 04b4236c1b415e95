// The built kesa binary on a pseudo-terminal of its own, as a user's terminal runs it: the test
// holds both sides, writes keys to the terminal, reads everything the program draws, and can
// read the terminal's modes after the program has ended. Also the log and directory helpers the
// terminal tests share, and the checks that the terminal is back as it was.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kesa::test {

inline constexpr std::string_view kTerminalSetup = "\x1b[?1049h\x1b[?2004h\x1b[2J";
inline constexpr std::string_view kTerminalRestore = "\x1b[?2004l\x1b[?1049l\x1b[?25h";

// kesa on a pseudo-terminal of 100 x 30. The program starts with every signal at its default
// action, none blocked and no core files, whatever the test runner left ignored or blocked.
class PtyKesa {
 public:
  struct Options {
    bool ignore_hup = false;
    // Runs kesa in a process group of its own below a parent in the same session, as a shell
    // with job control does, so that a stop signal is not discarded as it is in an orphaned
    // group. The parent ends as kesa ends.
    bool job_control = false;
    // With `job_control`: the parent ignores SIGHUP, as a shell that catches it does, so that a
    // hang-up of the terminal sends kesa no SIGHUP (the system sends it to the session's leader
    // alone) and the parent goes on until kesa ends.
    bool leader_ignores_hup = false;
    // The test sends a crash signal (SIGSEGV, SIGBUS, SIGFPE) itself: ThreadSanitizer's own
    // handlers, which would take the re-raised signal and report a crash of the program, are
    // left out of this run.
    bool sends_crash_signal = false;
    // Standard error goes to a pipe the test reads (`errors`) instead of the terminal.
    bool errors_apart = false;
  };

  explicit PtyKesa(const std::string& file) : PtyKesa(file, Options{}) {}
  PtyKesa(const std::string& file, Options options);
  ~PtyKesa();
  PtyKesa(const PtyKesa&) = delete;
  PtyKesa& operator=(const PtyKesa&) = delete;

  bool started() const { return pid_ > 0 && kesa_ > 0; }
  // kesa's own process (below the stand-in shell with job control).
  pid_t pid() const { return kesa_; }
  const std::string& output() const { return output_; }
  // What kesa wrote to standard error so far, with `errors_apart`.
  const std::string& errors();
  termios modes() const;
  const termios& original() const { return original_; }
  int slave() const { return slave_; }
  void send(std::string_view bytes) const;
  // Closes the terminal's other side, as a closed terminal window does.
  void hang_up();
  // The state letter of kesa's process ('T' while stopped).
  char state() const;
  // Sends `sig` to kesa as kill(1) does. Under a sanitizer a signal it counts as synchronous
  // (ABRT, SEGV, BUS, FPE, ILL, TRAP, SYS) goes to kesa's main thread instead, where its runtime
  // can take it as the crash of a thread it knows at a point of its choosing: ThreadSanitizer
  // runs such a handler at once on whichever thread took it, even inside its own code on a busy
  // worker, where the handler's first intercepted call can crash the runtime, and
  // AddressSanitizer's report of one taken on a worker once kept a viewer alive for 40 s.
  void signal(int sig) const;
  // On the big log's first screen: opens the export dialog and starts a CSV export of the view,
  // until its temporary file appears in `dir`.
  ::testing::AssertionResult start_csv_export(const std::string& dir);

  // Reads what the program writes until `done` holds or the time is up.
  bool read_until(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(20));
  bool wait_exit();
  bool exited() const { return status_.has_value(); }
  // As waitpid reports it.
  int status() const { return status_.value_or(-1); }

 private:
  int master_ = -1;
  int slave_ = -1;
  int errors_ = -1;
  std::string error_text_;
  pid_t pid_ = -1;
  pid_t kesa_ = -1;
  termios original_{};
  std::string output_;
  std::optional<int> status_;
};

// TSAN_OPTIONS for a program the test sends a crash signal, with ThreadSanitizer's own handlers
// of those signals left out; nothing when the tests do not run under ThreadSanitizer.
std::optional<std::string> tsan_options_for_sent_crash();

// ASAN_OPTIONS for a program the test sends a crash signal: AddressSanitizer still reports the
// signal after kesa's own handler, but unsymbolised, since symbolising the report of a large
// binary on a loaded machine can outlast the test's wait; nothing when the tests do not run under
// AddressSanitizer.
std::optional<std::string> asan_options_for_sent_crash();

// Every mode flag and control character as they were before the program started.
void expect_modes_restored(const termios& now, const termios& before);

// About 35 MB of log in `dir`: several seconds of CSV export, even in an optimised build.
std::string big_log(const std::string& dir);
bool has_part_file(const std::string& dir);

}  // namespace kesa::test
