/*
 * Starts the program. run_main gathers argv, terminal facts, getenv and the current directory into
 * a StartEnv, then passes them with the built-in runners to run_start. run_start parses the
 * arguments, answers help, version, --manual and --man directly, checks the time format, and lets
 * plan_run pick one mode and one input. The mode helpers open the chosen input through ModeRunners
 * and turn each runner error into an Outcome. run_main prints that Outcome's message as one
 * sanitized "kesa: ..." line on standard error and returns its status: 2 for argument problems, 1
 * for runtime failures.
 */
#include "entry.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <vector>

#include "command.hpp"
#include "core/platform/byte_io.hpp"
#include "core/text/display.hpp"

namespace kesa::cli {
namespace {

constexpr std::string_view kNoInput =
    "no input: pass a FILE or pipe data into kesa (example: kesa app.jsonl | less)";

// Builds an Outcome that carries a message, so run_main prints it; successes return {}, meaning
// status 0 and no message.
Outcome failure(int status, std::string message) { return {status, std::move(message)}; }

Outcome write_manual(const StartEnv& env, const ModeRunners& runners) {
  auto written = write_all(env.out_fd, runners.manual_text());
  // A reader that stops early (kesa --manual | head) is not a failure.
  if (!written && written.error() != std::errc::broken_pipe) {
    return failure(1, written.error().message());
  }
  return {};
}

Outcome write_man_page(const StartEnv& env, const ModeRunners& runners) {
  // Unlike write_manual, this treats any error from the man page runner as status 1, a broken pipe
  // included.
  if (auto written = runners.man_page(env.out_fd); !written) {
    return failure(1, written.error().message());
  }
  return {};
}

// Opens FILE or standard input for the terminal viewer and browser mode.
std::expected<SourceHandle, Outcome> open_input(const InputChoice& input,
                                                const ModeRunners& runners) {
  // kStdin goes to open_stdin and every other kind is opened as a path. Callers therefore settle
  // kCurrentDirectory first, and kNone arises only in plain mode, which never calls this.
  if (input.kind == InputChoice::kStdin) {
    auto source = runners.open_stdin();
    if (!source) return std::unexpected(failure(1, source.error().message()));
    return *source;
  }
  auto source = runners.open_path(std::filesystem::path(input.path));
  if (!source) return std::unexpected(failure(1, source.error().message()));
  return *source;
}

// Wraps env.current_dir so that browser and viewer modes report a failure with the same prefix and
// status 1.
std::expected<std::filesystem::path, Outcome> current_directory(const StartEnv& env) {
  auto dir = env.current_dir();
  if (!dir) {
    return std::unexpected(
        failure(1, fmt::format("cannot read current directory: {}", dir.error().message())));
  }
  return *dir;
}

Outcome run_web(const RunPlan& plan, const Cli& cli, StartOptions options, bool colour,
                const StartEnv& env, const ModeRunners& runners) {
  InputChoice input = plan.input;
  // With no FILE and no piped input, the terminal file picker chooses a file before serving. The
  // pick is rewritten as a kPath choice, so open_input treats it like a named FILE.
  if (input.kind == InputChoice::kCurrentDirectory) {
    auto dir = current_directory(env);
    if (!dir) return dir.error();
    auto picked = runners.file_picker(*dir, colour);
    if (!picked) return failure(1, fmt::format("terminal error: {}", picked.error().message()));
    if (!*picked) return {};  // left without choosing
    input = {InputChoice::kPath, picked->value().native()};
  }
  auto source = open_input(input, runners);
  if (!source) return source.error();
  // Without --port the port is 0, and the browser is launched unless --no-open was given.
  auto served = runners.web(std::move(*source), options, cli.port.value_or(0), !cli.no_open);
  if (!served) return failure(1, fmt::format("web server error: {}", served.error().message()));
  return {};
}

Outcome run_plain_output(const RunPlan& plan, const StartOptions& options, const StartEnv& env,
                         const ModeRunners& runners) {
  // Plain mode has no picker, so a terminal on standard input with no FILE is a usage failure with
  // status 2.
  if (plan.input.kind == InputChoice::kNone) return failure(2, std::string(kNoInput));
  std::optional<std::filesystem::path> path;
  // path stays empty for kStdin; only kPath supplies one.
  if (plan.input.kind == InputChoice::kPath) path = std::filesystem::path(plan.input.path);
  PlainRun run{path, options.time_format, options.view, options.columns, plan.format, env.out_fd};
  if (auto done = runners.plain(run); !done) return failure(1, done.error().message());
  return {};
}

Outcome run_viewer(const RunPlan& plan, StartOptions options, bool colour, const StartEnv& env,
                   const ModeRunners& runners) {
  TuiInput input;
  // Unlike browser mode, the viewer receives the directory itself as its TuiInput instead of an
  // opened source.
  if (plan.input.kind == InputChoice::kCurrentDirectory) {
    auto dir = current_directory(env);
    if (!dir) return dir.error();
    input = *dir;
  } else {
    auto source = open_input(plan.input, runners);
    if (!source) return source.error();
    input = std::move(*source);
  }
  if (auto done = runners.tui(std::move(input), options, colour); !done) {
    return failure(1, fmt::format("terminal error: {} (try --plain for noninteractive output)",
                                  done.error().message()));
  }
  return {};
}

}  // namespace

std::expected<void, std::error_code> write_all(int fd, std::string_view text) {
  auto written = kesa::write_all(fd, text);
  if (written) return {};
  const int error = written.error().os_error;
  // An os_error of 0 is mapped to EIO, so the returned error_code always tests as an error.
  return std::unexpected(std::error_code(error != 0 ? error : EIO, std::system_category()));
}

RunPlan plan_run(const Cli& cli, bool stdin_is_terminal, bool stdout_is_terminal) {
  RunPlan plan;
  // Mode precedence: --web first, then --plain or a non-terminal standard output, otherwise the
  // viewer. Example: no flags with standard output piped gives kPlain with kJsonl.
  if (cli.web) {
    plan.mode = Mode::kWeb;
  } else if (cli.plain || !stdout_is_terminal) {
    plan.mode = Mode::kPlain;
    plan.format = cli.plain.value_or(PlainFormat::kJsonl);
  } else {
    plan.mode = Mode::kTui;
  }
  // A named FILE wins over piped input; "-" reads standard input even from a terminal.
  bool read_stdin = cli.file ? *cli.file == "-" : !stdin_is_terminal;
  if (read_stdin) {
    plan.input.kind = InputChoice::kStdin;
  } else if (cli.file) {
    plan.input = {InputChoice::kPath, *cli.file};
  } else {
    // With no input, plain mode has nothing to read (kNone), while the other modes start from the
    // current directory.
    plan.input.kind =
        plan.mode == Mode::kPlain ? InputChoice::kNone : InputChoice::kCurrentDirectory;
  }
  return plan;
}

bool colour_allowed(bool no_color_flag, const std::function<const char*(const char*)>& getenv) {
  if (no_color_flag) return false;
  // A null getenv function is treated like an unset variable.
  const char* value = getenv ? getenv("NO_COLOR") : nullptr;
  // An empty NO_COLOR, as in NO_COLOR=, keeps colour on.
  return value == nullptr || *value == '\0';
}

Outcome run_start(std::span<const std::string> args, const StartEnv& env,
                  const ModeRunners& runners) {
  const CommandDef def = cli_definition();
  auto matches = parse_arguments(def, args);
  if (!matches) {
    const ParseStop& stop = matches.error();
    // A usage error's text is the whole report, so the Outcome has no message and no second line
    // is printed.
    if (stop.kind == ParseStop::Kind::kUsageError) {
      (void)write_all(env.err_fd, stop.text);  // nothing more can be said if this fails
      return {stop.exit_status(), std::nullopt};
    }
    // --help and --version: a write error is reported like the manual's; a reader that
    // stops early is not one.
    auto written = write_all(env.out_fd, stop.text);
    if (!written && written.error() != std::errc::broken_pipe) {
      return failure(1, written.error().message());
    }
    return {stop.exit_status(), std::nullopt};
  }
  auto cli = cli_from_matches(*matches);
  // A failure to convert the parsed matches counts as invalid arguments, status 2.
  if (!cli) return failure(2, cli.error().message());

  // --manual and --man are answered before the time format is checked, so a bad --time-format does
  // not block them.
  if (cli->manual) return write_manual(env, runners);
  if (cli->man) return write_man_page(env, runners);

  // Checked before any input is opened, so a bad pattern fails with status 2 without touching the
  // file.
  auto time_format = TimeFormat::create(cli->time_format, cli->utc);
  if (!time_format) return failure(2, time_format.error().message());

  const RunPlan plan = plan_run(*cli, env.stdin_is_terminal, env.stdout_is_terminal);
  const bool colour = colour_allowed(cli->no_color, env.getenv);
  StartOptions options{*time_format, cli->columns, ViewSpec{}};
  options.view.level = cli->level;

  switch (plan.mode) {
    case Mode::kWeb:
      return run_web(plan, *cli, std::move(options), colour, env, runners);
    case Mode::kPlain:
      return run_plain_output(plan, options, env, runners);
    case Mode::kTui:
      return run_viewer(plan, std::move(options), colour, env, runners);
  }
  // Reached only if plan.mode holds a value outside the three enumerators.
  return {};
}

int run_main(int argc, char** argv) {
  Outcome outcome;
  try {
    std::vector<std::string> args;
    // argv[0] is skipped, so args holds only the arguments after the program name.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    StartEnv env;
    // isatty returns 1 only for a terminal; any other result, failure included, counts as not a
    // terminal.
    env.stdin_is_terminal = ::isatty(0) == 1;
    env.stdout_is_terminal = ::isatty(1) == 1;
    env.getenv = [](const char* name) -> const char* { return std::getenv(name); };
    env.current_dir = []() -> std::expected<std::filesystem::path, std::error_code> {
      std::error_code ec;
      auto dir = std::filesystem::current_path(ec);
      if (ec) return std::unexpected(ec);
      return dir;
    };
    outcome = run_start(args, env, built_in_runners());
  } catch (const std::exception& e) {
    // Nothing below is meant to throw; if something does, it still ends as one line.
    outcome = failure(1, e.what());
  }
  if (outcome.message) {
    // One line whatever the message holds: names from the command line or the file system
    // may carry control characters, which are shown as escapes.
    (void)write_all(2, fmt::format("kesa: {}\n", sanitize_bytes(*outcome.message)));
  }
  return outcome.status;
}

}  // namespace kesa::cli
