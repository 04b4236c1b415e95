// The terminal viewer's two entry points for start-up: `run_tui`, the viewer proper, and
// `run_file_picker`, the same App run only to choose a file for browser mode. Both run on the
// calling (main) thread and return once the terminal is back as it was.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>

#include "mode_inputs.hpp"
#include "tui/app.hpp"
#include "tui/term/terminal.hpp"

namespace kesa::tui {

// Runs the viewer on the source, or on the file picker for a directory; the error is the
// terminal's failure.
std::expected<void, TerminalError> run_tui(cli::TuiInput input, const cli::StartOptions& options,
                                           bool colour);

// Runs the picker only: the chosen file, or none when the user left without choosing.
std::expected<std::optional<std::filesystem::path>, TerminalError> run_file_picker(
    cli::TuiInput input, bool colour);

// The App as `run_tui` and `run_file_picker` build it, before the loop starts.
App make_app(cli::TuiInput input, cli::StartOptions options, bool colour, bool pick_only);

// Both entry points over a given terminal (tests pass a fake one).
std::expected<void, TerminalError> run_tui_on(Terminal& terminal, cli::TuiInput input,
                                              const cli::StartOptions& options, bool colour);
std::expected<std::optional<std::filesystem::path>, TerminalError> run_file_picker_on(
    Terminal& terminal, cli::TuiInput input, bool colour);

}  // namespace kesa::tui
