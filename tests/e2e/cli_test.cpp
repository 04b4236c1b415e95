// The command line and start-up through the built binary: help and version, usage errors,
// argument checks, the no-input and current-directory failures, NO_COLOR, and standard streams
// closed at start. Standard output is always a pipe here (or closed), except where a
// pseudo-terminal stands in for standard input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/process.hpp"
#include "support/time_scale.hpp"

namespace kesa::test {
namespace {

// Each invalid byte sequence in an argument is expected to show as this character in messages.
// "\xFF\xFE" becomes two of them, while a truncated "\xE2\x82" becomes one.
const std::string kReplacement = "\xEF\xBF\xBD";

// Standard input at /dev/null, so it is neither a terminal nor data; optionally NO_COLOR set
// (or unset, for nullopt).
RunOptions no_stdin() {
  RunOptions options;
  // Standard input is then neither a terminal nor a data source, so usage checks decide the
  // outcome.
  options.stdin_closed = true;
  return options;
}
// The nullopt case leaves NO_COLOR unset rather than empty.
RunOptions no_stdin_with_no_color(std::optional<std::string> value) {
  RunOptions options = no_stdin();
  options.env.emplace_back("NO_COLOR", std::move(value));
  return options;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Checks only the byte structure, not overlong forms or code point ranges, so "\xC0\x80" passes.
// That is enough to show that messages carry no raw invalid bytes.
bool valid_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0xC3 >> 5 is 6, so two bytes, and 0xE2 >> 4 is 14, so three.
    // A continuation byte or 0xF8 and above gets 0 and fails.
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    // A sequence cut off by the end of the string is invalid.
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

// Runs kesa with a pseudo-terminal as standard input (so it counts as interactive) and pipes
// for standard output and error. With `remove_cwd` the working directory is deleted after
// the child enters it.
RunResult run_with_terminal_stdin(const std::vector<std::string>& args, const std::string& cwd = "",
                                  bool remove_cwd = false) {
  // O_NOCTTY keeps the test process from taking the terminal as its own, and O_CLOEXEC keeps the
  // master out of kesa.
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return {};
  }
  // The name is read before fork, because the child opens the slave by path.
  std::string slave_name = ptsname(master);
  int out_pipe[2], err_pipe[2];
  // Both pipes close on exec; only the copies dup2 puts on 1 and 2 stay open in kesa, since dup2
  // clears the flag.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  // `storage` owns the strings that argv points into, and it lives until after execv.
  std::vector<std::string> storage{KESA_BINARY};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    // As a new session leader, the child makes the slave its controlling terminal when it opens
    // it.
    setsid();
    int slave = open(slave_name.c_str(), O_RDWR);
    // Exit codes 124 to 127 each mark which setup step failed: exec, slave open, chdir or rmdir.
    if (slave < 0) _exit(125);
    dup2(slave, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // An ignored SIGPIPE would survive execv, so the default is restored.
    signal(SIGPIPE, SIG_DFL);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    // The child stays inside a directory that no longer exists, which UnreadableCurrentDirectory
    // needs.
    if (remove_cwd && rmdir(cwd.c_str()) != 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(124);
  }
  // With the parent's write ends closed, each read returns 0 once the child and its descendants
  // have closed theirs.
  close(out_pipe[1]);
  close(err_pipe[1]);
  RunResult result;
  int fds[2] = {out_pipe[0], err_pipe[0]};
  // After 20 s the child is killed and the loop stops; waitpid below still reaps it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (fds[0] >= 0 || fds[1] >= 0) {
    pollfd p[2];
    int n = 0;
    for (int fd : fds) {
      if (fd >= 0) p[n++] = {fd, POLLIN, 0};
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    // A timeout or an interrupted poll goes round again with the time left recomputed.
    if (poll(p, n, static_cast<int>(left.count())) <= 0) continue;
    for (int i = 0; i < n; ++i) {
      // POLLHUP shows up here too, and the read below then returns 0.
      if (p[i].revents == 0) continue;
      char buf[4096];
      ssize_t r = read(p[i].fd, buf, sizeof buf);
      int slot = p[i].fd == fds[0] ? 0 : 1;
      if (r > 0) {
        (slot == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(r));
      } else {
        // End of file or a read error retires that stream; the loop ends when both are retired.
        close(fds[slot]);
        fds[slot] = -1;
      }
    }
  }
  for (int fd : fds) {
    if (fd >= 0) close(fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // The master stays open until the child is reaped, so kesa's terminal does not hang up under it.
  close(master);
  // A signal becomes 128 + its number in the shell's manner, so SIGKILL gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// -h and --help share the opening, the closing line and every option name; only their detail
// differs.
TEST(CliHelp, ShortAndLongHelpAndVersion) {
  for (std::string flag : {"-h", "--help"}) {
    RunResult r = run_kesa({flag});
    EXPECT_EQ(r.status, 0) << flag;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(
        r.out.starts_with("A small, fast, read-only pager for JSON Lines logs\n\n"
                          "Usage: kesa [OPTIONS] [FILE]\n"))
        << r.out;
    EXPECT_TRUE(r.out.ends_with("Run `kesa --manual` for the full manual.\n"));
    for (std::string option :
         {"--web", "--no-open", "--port <N>", "--columns <LIST>", "--level <LEVEL>",
          "--plain[=<FORMAT>]", "--no-color", "--time-format <FMT>", "--utc", "--manual", "--man",
          "-h, --help", "-V, --version"}) {
      EXPECT_TRUE(contains(r.out, option)) << flag << " lacks " << option;
    }
  }
  // The short help lists the --plain values, and the long help describes each of them.
  RunResult brief = run_kesa({"-h"});
  RunResult full = run_kesa({"--help"});
  EXPECT_TRUE(contains(brief.out, "[possible values: jsonl, table]"));
  EXPECT_TRUE(
      contains(full.out, "- table: Aligned text columns without colors or escape sequences"));
  for (std::string flag : {"-V", "--version"}) {
    RunResult r = run_kesa({flag});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "kesa 0.1.0\n");
    EXPECT_EQ(r.err, "");
  }
}

// Every usage error exits with 2, writes nothing to standard output, and repeats the usage line
// and the --help hint on standard error.
TEST(CliUsage, ErrorsExitWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> parts;  // each must appear on standard error
  };
  // An empty argument counts as a missing FILE, and --no-open or --port without --web fails as a
  // missing requirement.
  const Case cases[] = {
      {{"--levle", "warn"},
       {"unexpected argument '--levle'", "a similar argument exists: '--level'"}},
      {{"--web", "--no-opne"}, {"'--no-opne'", "'--no-open'"}},
      {{"-x"}, {"unexpected argument '-x'", "'-- -x'"}},
      {{"a.jsonl", "b.jsonl"}, {"unexpected argument 'b.jsonl'"}},
      {{"--port"}, {"a value is required for '--port <N>'"}},
      {{"--time-format"}, {"a value is required for '--time-format <FMT>'"}},
      {{""}, {"a value is required for '[FILE]'"}},
      {{"--web", "--port", "65536"}, {"invalid value '65536' for '--port <N>'"}},
      {{"--web", "--port", "http"}, {"invalid value 'http' for '--port <N>'"}},
      {{"--plain=tabel"},
       {"invalid value 'tabel'", "[possible values: jsonl, table]",
        "a similar value exists: 'table'"}},
      {{"--plain=JSONL"}, {"invalid value 'JSONL'", "[possible values: jsonl, table]"}},
      {{"--no-open"}, {"'--web'", "required"}},
      {{"--port", "8080"}, {"'--web'", "required"}},
      {{"--web", "--plain"}, {"'--plain[=<FORMAT>]' cannot be used with '--web'"}},
      {{"--utc", "--utc"}, {"'--utc' cannot be used multiple times"}},
      {{"--level", "info", "--level", "warn"}, {"'--level <LEVEL>' cannot be used multiple times"}},
      {{"--manual=yes"}, {"unexpected value 'yes' for '--manual'"}},
  };
  for (const auto& c : cases) {
    RunResult r = run_kesa(c.args, no_stdin());
    EXPECT_EQ(r.status, 2) << c.args.front() << "\n" << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
    EXPECT_TRUE(contains(r.err, "Usage: kesa [OPTIONS] [FILE]")) << r.err;
    EXPECT_TRUE(contains(r.err, "For more information, try '--help'.")) << r.err;
    for (const auto& part : c.parts) {
      EXPECT_TRUE(contains(r.err, part)) << "missing '" << part << "' in:\n" << r.err;
    }
  }
}

// One leading '=' is stripped and the rest is quoted as it is, spaces included: "==warn" looks up
// "=warn" and "= loud" looks up " loud".
TEST(CliUsage, LevelValues) {
  const std::string expected =
      "(expected trace, debug, info, warn, error, fatal or panic, optionally prefixed by '=')";
  struct Case {
    std::string value;
    std::string looked_up;
  };
  // An empty value and a lone "=" both look up the empty word.
  const Case cases[] = {
      {"==warn", "=warn"}, {"=", ""}, {"verbose", "verbose"}, {"= loud", " loud"}, {"", ""}};
  for (const auto& c : cases) {
    RunResult r = run_kesa({"--level", c.value, "app.jsonl"}, no_stdin());
    EXPECT_EQ(r.status, 2) << c.value;
    EXPECT_TRUE(contains(r.err, "invalid value '" + c.value + "' for '--level <LEVEL>': " +
                                    "unknown level '" + c.looked_up + "' " + expected))
        << r.err;
  }
  // Accepted spellings get past the parser (whatever the mode then does).
  for (std::string value : {"warn", "=error", " WARNING ", "= crit", "30"}) {
    // The "--" and a missing file make an accepted level show as status 1 with the cannot-open
    // message, proving that parsing passed.
    RunResult r = run_kesa({"--level=" + value, "--", "missing.jsonl"}, no_stdin());
    // "30" is refused while the other accepted words, including padded, upper-case and synonym
    // forms, get through.
    if (value == "30") {
      EXPECT_EQ(r.status, 2) << "a number is not a level word";
    } else {
      EXPECT_EQ(r.status, 1) << value;
      EXPECT_EQ(r.err, "kesa: cannot open missing.jsonl: No such file or directory\n") << value;
    }
  }
}

TEST(CliUsage, InvalidUtf8InArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string part;
  };
  // "t\xFF" and "ble" are split because a hex escape takes every hex digit that follows, so
  // "\xFFb" would be one escape.
  const Case cases[] = {
      {{"--\xFF\xFE"}, "unexpected argument '--" + kReplacement + kReplacement + "'"},
      {{"--level", "w\xC3rn"}, "invalid UTF-8 in the value 'w" + kReplacement + "rn'"},
      {{"--columns", "\xE2\x82"}, "invalid UTF-8 in the value '" + kReplacement + "'"},
      {{"--time-format", "%H\xFF"}, "invalid UTF-8 in the value '%H" + kReplacement + "'"},
      {{"--plain=t\xFF"
        "ble"},
       "invalid value 't" + kReplacement + "ble'"},
      {{"a", "\xC0\x80"}, "unexpected argument '" + kReplacement + kReplacement + "'"},
  };
  for (const auto& c : cases) {
    RunResult r = run_kesa(c.args, no_stdin());
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, c.part)) << r.err;
    EXPECT_TRUE(valid_utf8(r.err)) << r.err;
  }
  // A FILE name that is not UTF-8 is accepted; any message about it is shown as UTF-8.
  RunResult r = run_kesa({"--", "/nonexistent/\xFF\xFE.jsonl"}, no_stdin());
  // Status 1, not 2: the non-UTF-8 name got past the parser and failed only when opened.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(r.err.starts_with("kesa: ")) << r.err;
  EXPECT_TRUE(valid_utf8(r.err)) << r.err;
}

// The samples mix stray high bytes, cut-off sequences, empty values, a 5000-byte argument and a
// terminal escape sequence.
TEST(CliUsage, NoByteSequenceCrashesTheParser) {
  // Every status is one of the three the program uses; a signal would show as 128 + n.
  std::vector<std::string> samples = {"\x01",
                                      "-\x80",
                                      "--\xC3",
                                      "--level=\xF4\x90\x80\x80",
                                      "--port=\xEF\xBF\xBD",
                                      "=",
                                      "--=",
                                      "---",
                                      "--plain=",
                                      "--columns=,,,",
                                      std::string(5000, 'x'),
                                      "-\x1b[31m"};
  for (std::size_t i = 0; i < samples.size(); ++i) {
    RunResult r = run_kesa({samples[i]}, no_stdin());
    // A crash would surface as a status above 128 through run_kesa.
    EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 2)
        << i << " status " << r.status << "\n"
        << r.err;
    EXPECT_TRUE(valid_utf8(r.err)) << i;
  }
}

// A bad format is found after parsing, so the message has the "kesa:" form without usage text, yet
// the status is still 2.
TEST(CliStart, InvalidTimeFormat) {
  RunResult r = run_kesa({"--time-format", "%Y-%m-%d %Q", "app.jsonl"}, no_stdin());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "kesa: invalid time format '%Y-%m-%d %Q'\n");
  EXPECT_EQ(r.out, "");
  // A trailing lone % is invalid, and the check fails before the missing FILE matters.
  r = run_kesa({"--time-format=100%"}, no_stdin());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "kesa: invalid time format '100%'\n");
}

TEST(CliStart, ManualWinsOverManAndABadTimeFormat) {
  RunResult manual = run_kesa({"--manual"});
  // With --manual given, --man and the invalid %Q format neither fail nor change the output.
  RunResult both = run_kesa({"--time-format", "%Q", "--man", "--manual"});
  EXPECT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(both.err, "");
  EXPECT_EQ(both.out, manual.out);
  EXPECT_FALSE(both.out.empty());
}

// Standard input is a terminal and standard output a pipe, so kesa has neither a file nor piped
// data to read.
TEST(CliStart, NoInputWhenStdinIsATerminalAndStdoutIsNot) {
  RunResult r = run_with_terminal_stdin({});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "kesa: no input: pass a FILE or pipe data into kesa (example: kesa app.jsonl | "
            "less)\n");
  EXPECT_EQ(r.out, "");
  // --plain and NO_COLOR change nothing about it.
  r = run_with_terminal_stdin({"--plain=table", "--no-color"});
  // Neither option turns the missing input into something else.
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.starts_with("kesa: no input: ")) << r.err;
}

TEST(CliStart, UnreadableCurrentDirectory) {
  TempDir dir;
  std::string gone = dir.path() + "/gone";
  ASSERT_EQ(mkdir(gone.c_str(), 0700), 0);
  // --web with no FILE needs the current directory, which has already been removed.
  RunResult r = run_with_terminal_stdin({"--web"}, gone, true);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(r.err.starts_with("kesa: cannot read current directory: ")) << r.err;
  // The failure is reported as exactly one line.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

TEST(CliStart, NoColorDoesNotChangeNoninteractiveOutput) {
  // With standard output a pipe, plain output is chosen whatever NO_COLOR and --no-color say,
  // and it never colours: every variant gives the same bytes and status.
  TempDir dir;
  std::string log =
      dir.write("a.jsonl", "{\"level\":\"warn\",\"msg\":\"one\"}\n{\"level\":\"info\"}\n");
  // The baseline has NO_COLOR unset and no --no-color.
  RunResult base = run_kesa({log}, no_stdin_with_no_color(std::nullopt));
  struct Variant {
    std::vector<std::string> args;
    std::optional<std::string> no_color;
  };
  // The variants cover NO_COLOR set to "1" and to empty, and --no-color with NO_COLOR unset or set
  // to "yes".
  const Variant variants[] = {
      {{log}, "1"}, {{log}, ""}, {{"--no-color", log}, std::nullopt}, {{"--no-color", log}, "yes"}};
  for (const auto& v : variants) {
    RunResult r = run_kesa(v.args, no_stdin_with_no_color(v.no_color));
    EXPECT_EQ(r.status, base.status);
    EXPECT_EQ(r.out, base.out);
    EXPECT_EQ(r.err, base.err);
    // No ESC byte means no colour or other escape sequence reached the pipe.
    EXPECT_FALSE(contains(r.out, "\x1b"));
  }
  EXPECT_EQ(base.status, 0) << base.err;
}

// After "--", "--web" is a file name, so the result is an open failure with status 1 rather than a
// usage error.
TEST(CliStart, DoubleDashMakesOptionLookingNamesFiles) {
  RunResult r = run_kesa({"--", "--web"}, no_stdin());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kesa: cannot open --web: No such file or directory\n");
}

TEST(CliStart, WriteErrorsOfTheDocumentationOptions) {
  // Every documentation option reports a full disk the same way.
  for (const char* option : {"--help", "--version", "--manual", "--man"}) {
    // Inside sh -c, "$0" is the binary and "$1" the option; /dev/full fails each write with
    // ENOSPC.
    RunResult full = run("/bin/sh", {"-c", "\"$0\" \"$1\" > /dev/full", KESA_BINARY, option});
    EXPECT_EQ(full.status, 1) << option;
    EXPECT_EQ(full.err, "kesa: No space left on device\n") << option;
  }
  // A reader that goes away early is no failure of the texts printed like the manual.
  for (const char* option : {"--help", "--version", "--manual"}) {
    // PIPESTATUS[0] is kesa's own status after `true` exits without reading; it must be 0 with
    // nothing on standard error.
    RunResult closed = run(
        "/bin/bash", {"-c", "\"$0\" \"$1\" | true; echo ${PIPESTATUS[0]}", KESA_BINARY, option});
    EXPECT_EQ(closed.out, "0\n") << option;
    EXPECT_EQ(closed.err, "") << option;
  }
}

// Where descriptor `fd` of process `pid` leads; empty when it is not open.
std::string descriptor_target(int pid, int fd) {
  // The error_code overload turns a closed descriptor into an empty string instead of an
  // exception.
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::read_symlink(
      "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec);
  return ec ? std::string() : target.string();
}

// The open flags of descriptor `fd` of process `pid` (its "flags:" line, octal).
std::optional<int> descriptor_flags(int pid, int fd) {
  // A missing fdinfo file reads no lines and so gives nullopt.
  std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
  for (std::string line; std::getline(info, line);) {
    // substr(6) drops "flags:", and stoi skips the leading whitespace and reads the rest as octal.
    if (line.rfind("flags:", 0) == 0) return std::stoi(line.substr(6), nullptr, 8);
  }
  return std::nullopt;
}

// Each closed standard descriptor must already be reopened on /dev/null when kesa opens the log,
// so the log gets 3 or higher.
TEST(CliStart, AClosedStandardStreamIsNeverTakenByAFileKesaOpens) {
  // The log is a FIFO, so kesa holds it open, waiting for a line, while the test reads its
  // descriptors; then the line comes and is written to standard output.
  const std::string record = R"({"msg":"line"})"
                             "\n";
  struct Case {
    std::vector<int> closed;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {{0}, 0, record, ""},
      // The write to standard output fails, as a write to a closed descriptor does.
      {{1}, 1, "", "kesa: read error: Bad file descriptor\n"},
      {{2}, 0, record, ""},
      // The message then goes nowhere; the status stays that of the failure.
      {{1, 2}, 1, "", ""},
  };
  // Each case gets a fresh directory and FIFO, so no case sees another's writer.
  for (const Case& c : cases) {
    std::string name = "closed";
    for (const int fd : c.closed) name += " " + std::to_string(fd);
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string fifo = dir.path() + "/app.jsonl";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    RunOptions options = no_stdin();
    options.closed = c.closed;
    // Runs while kesa is alive, which the FIFO ensures: kesa waits on it until the record is
    // written below.
    options.started = [&](int pid) {
      // O_RDWR opens a FIFO on Linux without waiting for a reader, and it gives kesa's read-only
      // open a writer to meet.
      const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(writer, 0);
      int log_fd = -1;
      // Descriptors 0 to 63 are searched again every 10 ms until one of them leads to the FIFO.
      const auto deadline = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(30));
      while (log_fd < 0 && std::chrono::steady_clock::now() < deadline) {
        for (int fd = 0; fd < 64 && log_fd < 0; ++fd) {
          if (descriptor_target(pid, fd) == fifo) log_fd = fd;
        }
        if (log_fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_GE(log_fd, 3) << "the log was opened as descriptor " << log_fd;
      for (const int fd : c.closed) {
        EXPECT_EQ(descriptor_target(pid, fd), "/dev/null") << fd;
        const std::optional<int> flags = descriptor_flags(pid, fd);
        ASSERT_TRUE(flags) << fd;
        // Reopened in the other direction: 0 write-only, 1 and 2 read-only. A write to standard
        // output then fails with EBADF, as the second case expects.
        EXPECT_EQ(*flags & O_ACCMODE, fd == 0 ? O_WRONLY : O_RDONLY) << fd;
        EXPECT_EQ(*flags & O_CLOEXEC, 0) << "programs kesa starts get it as their own " << fd;
      }
      // Closing the only writer after the record gives kesa end of file once it has read the line.
      EXPECT_EQ(::write(writer, record.data(), record.size()), static_cast<ssize_t>(record.size()));
      ::close(writer);
    };
    const RunResult r = run_kesa({fifo}, options);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
}  // namespace kesa::test
