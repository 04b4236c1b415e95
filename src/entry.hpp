// Start-up: turns the process arguments into a `Cli`, answers --help, --version, --manual
// and --man, checks the time format, learns which standard streams are terminals and
// whether colour is allowed, chooses exactly one running mode, opens its input and hands
// over; then turns the outcome into at most one "kesa: {message}" line on standard error and
// the exit status (0 success, 1 runtime failure, 2 invalid arguments).
//
// Runs on the main thread only and keeps no state beyond one call.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "cli.hpp"
#include "modes.hpp"

namespace kesa::cli {

enum class Mode { kWeb, kPlain, kTui };

// Writes every byte of `text` to `fd`, retrying short writes and EINTR; the first failure
// ends it.
std::expected<void, std::error_code> write_all(int fd, std::string_view text);

// Where the input comes from, decided before anything is opened.
struct InputChoice {
  enum Kind {
    kStdin,             // FILE is "-", or no FILE and standard input is not a terminal
    kPath,              // FILE
    kCurrentDirectory,  // no input: the file picker opens in the current directory
    kNone,              // no input at all (plain output): a usage failure
  };
  Kind kind = kNone;
  std::string path;  // kPath: FILE's bytes
};

// The choice of mode and input for one run; a pure function of the command line and the
// process facts, so it is tested on its own.
struct RunPlan {
  Mode mode = Mode::kTui;
  InputChoice input;
  PlainFormat format = PlainFormat::kJsonl;  // plain output only
};

RunPlan plan_run(const Cli& cli, bool stdin_is_terminal, bool stdout_is_terminal);

// Colour is on unless --no-color is given or NO_COLOR holds a non-empty value. The
// environment is read only when the flag is absent.
bool colour_allowed(bool no_color_flag, const std::function<const char*(const char*)>& getenv);

// The outside world start-up reads, so tests can stand in for it.
struct StartEnv {
  bool stdin_is_terminal = false;
  bool stdout_is_terminal = false;
  std::function<const char*(const char*)> getenv;
  std::function<std::expected<std::filesystem::path, std::error_code>()> current_dir;
  int out_fd = 1;
  int err_fd = 2;
};

struct Outcome {
  int status = 0;
  std::optional<std::string> message;  // printed as "kesa: {message}" after the run
};

// The whole start-up road after the arguments were read. Help, version and usage errors are
// written here (standard output, or standard error for a usage error) and come back without
// a message.
Outcome run_start(std::span<const std::string> args, const StartEnv& env,
                  const ModeRunners& runners);

// The process entry: reads argv, the real environment and terminals, runs, prints the
// message line, and returns the exit status.
int run_main(int argc, char** argv);

}  // namespace kesa::cli
