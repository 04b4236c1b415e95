/*
 * Tests command-line start-up. plan_run picks a mode and an input from the parsed options and from
 * whether stdin and stdout are terminals, and colour_allowed reads NO_COLOR. run_start is tested
 * end to end with every mode runner swapped for a recording fake. Fakes builds a ModeRunners whose
 * lambdas append a label to calls, keep what they were handed (options, colour, port, path) and
 * fail when asked to. start gives run_start a fake environment, a fixed or failing current
 * directory and two temporary files as output, then reads those files back into a Run. Across the
 * cases, status 0 is success, 1 a runtime failure and 2 an argument error.
 */
#include "entry.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace kesa::cli {
namespace {

// Sets only the fields the plan_run cases vary; every other Cli field keeps its default.
Cli cli_with(std::optional<std::string> file, bool web = false,
             std::optional<PlainFormat> plain = std::nullopt) {
  Cli cli;
  cli.file = std::move(file);
  cli.web = web;
  cli.plain = plain;
  return cli;
}

TEST(PlanRun, ModeAndInputChoice) {
  using K = InputChoice::Kind;
  // The first field is printed with any failing expectation, so a broken row can be told apart
  // from the rest of the table.
  struct Case {
    const char* what;
    Cli cli;
    bool stdin_tty, stdout_tty;
    Mode mode;
    K input;
  };
  // The rows give the rules. A FILE is the input even when stdin is a pipe, and "-" always means
  // stdin. With no FILE, a pipe is the input; a terminal on both ends opens the current-directory
  // picker; a terminal stdin with redirected stdout has no input. Redirected stdout or --plain
  // gives plain mode unless --web is set, and "--" is an ordinary file name.
  const Case cases[] = {
      {"FILE on a terminal", cli_with("app.jsonl"), true, true, Mode::kTui, K::kPath},
      {"- reads a terminal stdin", cli_with("-"), true, true, Mode::kTui, K::kStdin},
      {"- in plain output", cli_with("-"), true, false, Mode::kPlain, K::kStdin},
      {"FILE wins over a pipe", cli_with("app.jsonl"), false, true, Mode::kTui, K::kPath},
      {"piped stdin", cli_with(std::nullopt), false, true, Mode::kTui, K::kStdin},
      {"stdout redirected", cli_with("app.jsonl"), true, false, Mode::kPlain, K::kPath},
      {"--plain on a terminal", cli_with("a", false, PlainFormat::kTable), true, true, Mode::kPlain,
       K::kPath},
      {"--web redirected", cli_with("a", true), true, false, Mode::kWeb, K::kPath},
      {"--web picker", cli_with(std::nullopt, true), true, true, Mode::kWeb, K::kCurrentDirectory},
      {"viewer picker", cli_with(std::nullopt), true, true, Mode::kTui, K::kCurrentDirectory},
      {"no input", cli_with(std::nullopt), true, false, Mode::kPlain, K::kNone},
      {"a FILE named --", cli_with("--"), true, true, Mode::kTui, K::kPath},
  };
  for (const auto& c : cases) {
    RunPlan plan = plan_run(c.cli, c.stdin_tty, c.stdout_tty);
    EXPECT_EQ(plan.mode, c.mode) << c.what;
    EXPECT_EQ(plan.input.kind, c.input) << c.what;
    // Only path inputs carry the FILE text, so the other kinds are checked by kind alone.
    if (c.input == K::kPath) {
      EXPECT_EQ(plan.input.path, *c.cli.file) << c.what;
    }
  }
  // An explicit --plain format is kept, and plain mode reached through redirected stdout falls
  // back to JSON Lines.
  EXPECT_EQ(plan_run(cli_with("a", false, PlainFormat::kTable), true, true).format,
            PlainFormat::kTable);
  EXPECT_EQ(plan_run(cli_with("a"), true, false).format, PlainFormat::kJsonl);
}

TEST(ColourAllowed, FlagAndNoColor) {
  int reads = 0;
  // Each call builds a lookup that counts reads, checks that only NO_COLOR is asked for, and
  // answers with the given value.
  auto env = [&reads](const char* value) {
    return [&reads, value](const char* name) -> const char* {
      ++reads;
      EXPECT_STREQ(name, "NO_COLOR");
      return value;
    };
  };
  // Unset or empty NO_COLOR allows colour. Any non-empty value forbids it, even "0".
  EXPECT_TRUE(colour_allowed(false, env(nullptr)));
  EXPECT_TRUE(colour_allowed(false, env("")));
  EXPECT_FALSE(colour_allowed(false, env("1")));
  EXPECT_FALSE(colour_allowed(false, env("0")));
  EXPECT_EQ(reads, 4);
  // With the flag set the answer comes without a lookup, which the read count staying at 4 proves.
  EXPECT_FALSE(colour_allowed(true, env(nullptr)));
  EXPECT_EQ(reads, 4) << "--no-color must not read the environment";
}

// Records what start-up asked of each slot.
struct Fakes {
  // One label per runner call in call order, so a test can assert both which runners ran and in
  // what sequence.
  std::vector<std::string> calls;
  std::optional<bool> colour;
  std::optional<StartOptions> options;
  std::optional<std::filesystem::path> plain_path;
  // Starts at 9, so the piped browser case can show that web was really handed port 0.
  std::uint16_t port = 9;
  bool open_browser = false;
  std::optional<std::string> picked_path;  // what the picker answers
  // Read inside the lambdas. picker_fails breaks the picker, mode_fails breaks man, plain, tui and
  // web, and open_fails makes opening a path report a directory.
  bool picker_fails = false;
  bool mode_fails = false;
  bool open_fails = false;

  // Every lambda captures this, so the Fakes must outlive the returned runners and any run_start
  // call that uses them.
  ModeRunners runners() {
    ModeRunners r;
    // Returns text with no line end, so a test can see that start-up writes the manual unchanged.
    r.manual_text = [this] {
      calls.push_back("manual");
      return std::string("MANUAL");
    };
    r.man_page = [this](int) -> std::expected<void, std::error_code> {
      calls.push_back("man");
      if (mode_fails) return std::unexpected(std::make_error_code(std::errc::broken_pipe));
      return {};
    };
    r.open_path =
        [this](const std::filesystem::path& p) -> std::expected<SourceHandle, SourceError> {
      calls.push_back("open " + p.native());
      if (open_fails) return std::unexpected(SourceError::is_directory(p.native()));
      return SourceHandle{};
    };
    r.open_stdin = [this]() -> std::expected<SourceHandle, SourceError> {
      calls.push_back("open stdin");
      return SourceHandle{};
    };
    r.plain = [this](const PlainRun& run) -> std::expected<void, PlainError> {
      calls.push_back(std::string("plain ") + std::string(plain_format_name(run.format)));
      plain_path = run.path;
      // Repacks the plain run's time format, columns and view into StartOptions, so tests read
      // options the same way for every mode.
      options = StartOptions{run.time_format, run.columns, run.view};
      if (mode_fails)
        return std::unexpected(PlainError::of_source(SourceError::read(std::string("boom"))));
      return {};
    };
    r.tui = [this](TuiInput input, const StartOptions& o,
                   bool c) -> std::expected<void, tui::TerminalError> {
      // The label tells an opened source ("tui source") apart from a picker directory ("tui dir
      // <path>").
      calls.push_back(std::holds_alternative<SourceHandle>(input)
                          ? "tui source"
                          : "tui dir " + std::get<std::filesystem::path>(input).native());
      colour = c;
      options = o;
      if (mode_fails) return std::unexpected(tui::TerminalError{"no tty"});
      return {};
    };
    r.file_picker =
        [this](const std::filesystem::path& dir,
               bool c) -> std::expected<std::optional<std::filesystem::path>, tui::TerminalError> {
      calls.push_back("picker " + dir.native());
      colour = c;
      if (picker_fails) return std::unexpected(tui::TerminalError{"lost tty"});
      // No picked path means the picker closed without a choice, which start-up treats as a clean
      // exit.
      if (!picked_path) return std::nullopt;
      return std::filesystem::path(*picked_path);
    };
    r.web = [this](SourceHandle, const StartOptions& o, std::uint16_t p,
                   bool open) -> std::expected<void, web::WebModeError> {
      calls.push_back("web");
      options = o;
      port = p;
      open_browser = open;
      if (mode_fails) {
        return std::unexpected(web::WebModeError{"address in use"});
      }
      return {};
    };
    return r;
  }
};

// Runs start-up with its output going to a scratch file, which the result holds.
struct Run {
  Outcome outcome;
  std::string out;
  std::string err;
};

Run start(std::vector<std::string> args, const ModeRunners& runners, bool stdin_tty,
          bool stdout_tty, std::map<std::string, std::string> vars = {}, bool cwd_fails = false) {
  // The two temporary files stand in for the terminal outputs; run_start gets only their
  // descriptors.
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  StartEnv env;
  env.stdin_is_terminal = stdin_tty;
  env.stdout_is_terminal = stdout_tty;
  // vars is captured by value, so the returned c_str pointers stay valid for as long as env.getenv
  // lives.
  env.getenv = [vars](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
  // Answers "/work/here" unless cwd_fails is set, in which case it returns a no-such-file error.
  env.current_dir = [cwd_fails]() -> std::expected<std::filesystem::path, std::error_code> {
    if (cwd_fails)
      return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    return std::filesystem::path("/work/here");
  };
  env.out_fd = fileno(out);
  env.err_fd = fileno(err);
  Run run;
  run.outcome = run_start(args, env, runners);
  auto slurp = [](FILE* f) {
    std::string text;
    // Rewinds before reading, because after run_start's writes the file position sits at the end.
    std::rewind(f);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    // std::tmpfile files are removed on close, so nothing is left behind.
    std::fclose(f);
    return text;
  };
  run.out = slurp(out);
  run.err = slurp(err);
  return run;
}

// --man and --manual are handled before --time-format is checked, so the invalid %Q still exits 0.
// With both flags given, only the manual text is produced.
TEST(RunStart, DocumentationComesBeforeTheTimeFormat) {
  Fakes fakes;
  auto run = start({"--man", "--time-format", "%Q", "--manual"}, fakes.runners(), true, true);
  EXPECT_EQ(run.outcome.status, 0);
  EXPECT_FALSE(run.outcome.message);
  EXPECT_EQ(run.out, "MANUAL");  // unchanged, no line end added
  EXPECT_EQ(fakes.calls, (std::vector<std::string>{"manual"}));

  Fakes man;
  run = start({"--time-format=%Q", "--man"}, man.runners(), true, true);
  EXPECT_EQ(run.outcome.status, 0);
  EXPECT_EQ(man.calls, (std::vector<std::string>{"man"}));

  // A man page write error becomes status 1 with the error code's own message.
  man.mode_fails = true;
  run = start({"--man"}, man.runners(), true, true);
  EXPECT_EQ(run.outcome.status, 1);
  EXPECT_EQ(run.outcome.message, std::make_error_code(std::errc::broken_pipe).message());
}

TEST(RunStart, InvalidTimeFormatIsAnArgumentError) {
  Fakes fakes;
  // A bad format stops start-up with status 2 before any runner is called; the message quotes the
  // format as given, and a lone trailing % is refused too.
  auto run = start({"--time-format", "%Y %Q", "a"}, fakes.runners(), true, true);
  EXPECT_EQ(run.outcome.status, 2);
  EXPECT_EQ(run.outcome.message, "invalid time format '%Y %Q'");
  EXPECT_TRUE(fakes.calls.empty());
  run = start({"--time-format", "%H:%M %"}, fakes.runners(), true, true);
  EXPECT_EQ(run.outcome.message, "invalid time format '%H:%M %'");
}

TEST(RunStart, UsageErrorsHelpAndVersionAreWrittenByTheParser) {
  Fakes fakes;
  // The parser writes usage errors itself, so the outcome carries status 2 but no message. -V
  // prints the version to out with status 0.
  auto run = start({"--lvel"}, fakes.runners(), true, true);
  EXPECT_EQ(run.outcome.status, 2);
  EXPECT_FALSE(run.outcome.message);
  EXPECT_TRUE(run.err.starts_with("error: unexpected argument '--lvel' found")) << run.err;
  EXPECT_EQ(run.out, "");
  run = start({"-V"}, fakes.runners(), true, true);
  EXPECT_EQ(run.outcome.status, 0);
  EXPECT_EQ(run.out, "kesa 0.1.0\n");
  EXPECT_TRUE(fakes.calls.empty());
}

TEST(RunStart, TerminalViewerReceivesOptionsAndColour) {
  Fakes fakes;
  // "=warn" means exactly warn, and --columns keeps the empty entry between its commas. An empty
  // NO_COLOR still leaves colour on.
  auto run = start({"--level", "=warn", "--columns", "time,,msg", "--utc", "app.jsonl"},
                   fakes.runners(), true, true, {{"NO_COLOR", ""}});
  EXPECT_EQ(run.outcome.status, 0);
  EXPECT_EQ(fakes.calls, (std::vector<std::string>{"open app.jsonl", "tui source"}));
  EXPECT_EQ(fakes.colour, true);
  ASSERT_TRUE(fakes.options);
  EXPECT_TRUE(fakes.options->time_format.utc());
  EXPECT_EQ(fakes.options->columns, (std::vector<std::string>{"time", "", "msg"}));
  EXPECT_EQ(fakes.options->view.level, (LevelFilter{Level::kWarn, LevelMode::kExactly}));
  EXPECT_FALSE(fakes.options->view.field_filter || fakes.options->view.search);
  EXPECT_FALSE(fakes.options->view.matches_only);

  Fakes no_colour;
  // With no arguments and terminals on both ends, the viewer gets the current directory instead of
  // a source.
  start({}, no_colour.runners(), true, true, {{"NO_COLOR", "1"}});
  EXPECT_EQ(no_colour.calls, (std::vector<std::string>{"tui dir /work/here"}));
  EXPECT_EQ(no_colour.colour, false);

  Fakes flag;
  start({"--no-color", "-"}, flag.runners(), true, true);
  EXPECT_EQ(flag.calls, (std::vector<std::string>{"open stdin", "tui source"}));
  EXPECT_EQ(flag.colour, false);
}

TEST(RunStart, PlainOutputGetsItsPiecesAndNoColourFlag) {
  Fakes fakes;
  // A level without '=' means at least, and leaving out --columns leaves columns unset. NO_COLOR
  // does not reach plain output.
  auto run = start({"--plain=table", "--level", "error", "app.jsonl"}, fakes.runners(), true, true,
                   {{"NO_COLOR", "1"}});
  EXPECT_EQ(run.outcome.status, 0);
  EXPECT_EQ(fakes.calls, (std::vector<std::string>{"plain table"}));
  EXPECT_EQ(fakes.plain_path, std::filesystem::path("app.jsonl"));
  EXPECT_EQ(fakes.options->view.level, (LevelFilter{Level::kError, LevelMode::kAtLeast}));
  EXPECT_FALSE(fakes.options->columns);

  Fakes piped;
  // With stdin piped and no FILE, plain output runs with no path and nothing is opened beforehand.
  start({}, piped.runners(), false, false);
  EXPECT_EQ(piped.calls, (std::vector<std::string>{"plain jsonl"}));
  EXPECT_FALSE(piped.plain_path) << "standard input is read by plain output itself";
}

TEST(RunStart, Failures) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool stdin_tty, stdout_tty;
    std::function<void(Fakes&)> setup;
    int status;
    std::optional<std::string> message;
  };
  // "No input" is an argument error (2) with a usage hint. Every other case is 1, with the
  // runner's error wrapped: "terminal error:" plus a --plain hint for the viewer, "web server
  // error:" for the browser mode, and source errors as their own text.
  const Case cases[] = {
      {"no input",
       {},
       true,
       false,
       nullptr,
       2,
       "no input: pass a FILE or pipe data into kesa (example: kesa app.jsonl | less)"},
      {"cwd in the viewer",
       {},
       true,
       true,
       [](Fakes&) {},
       1,
       "cannot read current directory: " +
           std::make_error_code(std::errc::no_such_file_or_directory).message()},
      {"cwd in browser mode",
       {"--web"},
       true,
       true,
       [](Fakes&) {},
       1,
       "cannot read current directory: " +
           std::make_error_code(std::errc::no_such_file_or_directory).message()},
      {"open",
       {"logs"},
       true,
       true,
       [](Fakes& f) { f.open_fails = true; },
       1,
       "logs is a directory"},
      {"open for web",
       {"--web", "logs"},
       true,
       true,
       [](Fakes& f) { f.open_fails = true; },
       1,
       "logs is a directory"},
      {"viewer",
       {"a"},
       true,
       true,
       [](Fakes& f) { f.mode_fails = true; },
       1,
       "terminal error: no tty (try --plain for noninteractive output)"},
      {"web",
       {"--web", "a"},
       true,
       false,
       [](Fakes& f) { f.mode_fails = true; },
       1,
       "web server error: address in use"},
      {"plain", {"a"}, true, false, [](Fakes& f) { f.mode_fails = true; }, 1, "read error: boom"},
  };
  for (const auto& c : cases) {
    Fakes fakes;
    if (c.setup) c.setup(fakes);
    // The cwd cases are picked out by the "cwd" prefix of their names, since Case has no field for
    // it.
    bool cwd_fails = std::string(c.what).starts_with("cwd");
    auto run = start(c.args, fakes.runners(), c.stdin_tty, c.stdout_tty, {}, cwd_fails);
    EXPECT_EQ(run.outcome.status, c.status) << c.what;
    EXPECT_EQ(run.outcome.message, c.message) << c.what;
  }
}

TEST(RunStart, BrowserModePickerAndHandOver) {
  Fakes left;
  // Leaving the picker ends browser mode with status 0 and no message, and the picker's colour
  // follows NO_COLOR.
  auto run = start({"--web"}, left.runners(), true, true, {{"NO_COLOR", "x"}});
  EXPECT_EQ(run.outcome.status, 0);
  EXPECT_FALSE(run.outcome.message);
  EXPECT_EQ(left.calls, (std::vector<std::string>{"picker /work/here"}));
  EXPECT_EQ(left.colour, false);

  Fakes picked;
  picked.picked_path = "/work/here/app.jsonl";
  // The picked file is opened and handed to web along with --port and --no-open.
  run = start({"--web", "--no-open", "--port", "8080"}, picked.runners(), true, false);
  EXPECT_EQ(run.outcome.status, 0);
  EXPECT_EQ(picked.calls,
            (std::vector<std::string>{"picker /work/here", "open /work/here/app.jsonl", "web"}));
  EXPECT_EQ(picked.port, 8080);
  EXPECT_FALSE(picked.open_browser);

  Fakes failing;
  failing.picker_fails = true;
  run = start({"--web"}, failing.runners(), true, true);
  EXPECT_EQ(run.outcome.status, 1);
  EXPECT_EQ(run.outcome.message, "terminal error: lost tty");

  Fakes piped;
  // With stdin piped there is no picker. Without --port and --no-open, web gets port 0 and is told
  // to open the browser.
  start({"--web"}, piped.runners(), false, true);
  EXPECT_EQ(piped.calls, (std::vector<std::string>{"open stdin", "web"}));
  EXPECT_EQ(piped.port, 0);
  EXPECT_TRUE(piped.open_browser);
}

}  // namespace
}  // namespace kesa::cli
