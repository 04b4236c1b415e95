/*
 * Builds the App for either a source or a directory picker and lends it a writer over the terminal
 * while the event loop runs. The loop hands the App back, and the writer is detached from it
 * before it is returned. The `_on` variants accept any `Terminal`, while `run_tui` and
 * `run_file_picker` build a `TtyTerminal` on the stack and delegate to them. The picker variant
 * finally returns the chosen path, or none when a signal ended the run.
 */
#include "tui/run.hpp"

#include "core/platform/lifecycle.hpp"
#include "tui/event_loop.hpp"
#include "tui/term/tty_terminal.hpp"

namespace kesa::tui {
namespace {

// The terminal's output as the App's byte writer (the OSC 52 copy goes through it).
class TerminalWriter final : public ByteWriter {
 public:
  explicit TerminalWriter(Terminal& terminal) : terminal_(terminal) {}
  // Reports the whole input as written once the terminal write succeeds. A terminal failure
  // becomes `IoError::other` carrying its message.
  std::expected<std::size_t, IoError> write(std::string_view bytes) override {
    if (auto done = terminal_.write(bytes); !done) {
      return std::unexpected(IoError::other(done.error().message()));
    }
    return bytes.size();
  }
  // Holds no buffer of its own, so there is nothing to flush.
  std::expected<void, IoError> flush() override { return {}; }

 private:
  Terminal& terminal_;
};

// The writer lives in this frame, so the App's pointer to it is cleared before the App leaves. On
// a loop error only the error is returned.
std::expected<App, TerminalError> run_app(Terminal& terminal, App app) {
  TerminalWriter writer(terminal);
  app.set_terminal_output(&writer);
  auto done = run_event_loop(std::move(app), terminal);
  if (!done) return std::unexpected(std::move(done.error()));
  done->set_terminal_output(nullptr);
  return std::move(*done);
}

}  // namespace

App make_app(cli::TuiInput input, cli::StartOptions options, bool colour, bool pick_only) {
  App app(std::move(options), colour, pick_only);
  // A `SourceHandle` opens the viewer directly. Otherwise the input is read as a path and opens
  // the picker.
  if (auto* source = std::get_if<SourceHandle>(&input)) {
    app.open_viewer(std::move(*source));
  } else {
    app.open_picker(std::get<std::filesystem::path>(input));
  }
  return app;
}

std::expected<void, TerminalError> run_tui_on(Terminal& terminal, cli::TuiInput input,
                                              const cli::StartOptions& options, bool colour) {
  auto done = run_app(terminal, make_app(std::move(input), options, colour, false));
  if (!done) return std::unexpected(std::move(done.error()));
  return {};
}

std::expected<std::optional<std::filesystem::path>, TerminalError> run_file_picker_on(
    Terminal& terminal, cli::TuiInput input, bool colour) {
  // A picker run has no start options of its own, so it gets the default time format and an empty
  // `ViewSpec`.
  cli::StartOptions options{TimeFormat::default_format(), std::nullopt, ViewSpec{}};
  auto done = run_app(terminal, make_app(std::move(input), std::move(options), colour, true));
  if (!done) return std::unexpected(std::move(done.error()));
  // Ended by a signal: nothing is chosen, so browser mode does not start on the way out.
  if (lifecycle::ending_signal() != 0) return std::nullopt;
  return done->take_chosen_path();
}

std::expected<void, TerminalError> run_tui(cli::TuiInput input, const cli::StartOptions& options,
                                           bool colour) {
  TtyTerminal terminal;
  return run_tui_on(terminal, std::move(input), options, colour);
}

std::expected<std::optional<std::filesystem::path>, TerminalError> run_file_picker(
    cli::TuiInput input, bool colour) {
  TtyTerminal terminal;
  return run_file_picker_on(terminal, std::move(input), colour);
}

}  // namespace kesa::tui
