// The seams between start-up and the things it starts: the documentation outputs, opening
// the input, and the three running modes. Start-up (entry.hpp) only ever calls through a
// `ModeRunners`; `built_in_runners` (modes.cpp) connects each slot to the subsystem that
// implements it, and tests substitute fakes. Every slot is filled.
//
// Every slot is called at most once per run, on the main thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "cli.hpp"
#include "core/source/source.hpp"
#include "core/time/timefmt.hpp"
#include "core/view/view.hpp"
#include "mode_inputs.hpp"
#include "plain.hpp"
#include "tui/term/terminal.hpp"
#include "web/mode_error.hpp"

namespace kesa::cli {

// The pieces plain output receives one by one.
struct PlainRun {
  std::optional<std::filesystem::path> path;  // none: read standard input directly
  const TimeFormat& time_format;
  const ViewSpec& view;
  const std::optional<std::vector<std::string>>& columns;
  PlainFormat format;
  int out_fd;  // standard output; nothing else writes to it during the run
};

struct ModeRunners {
  // --manual: the whole manual text.
  std::function<std::string()> manual_text;
  // --man: writes the roff page to the descriptor.
  std::function<std::expected<void, std::error_code>(int fd)> man_page;

  std::function<std::expected<SourceHandle, SourceError>(const std::filesystem::path&)> open_path;
  std::function<std::expected<SourceHandle, SourceError>()> open_stdin;

  std::function<std::expected<void, PlainError>(const PlainRun&)> plain;
  std::function<std::expected<void, tui::TerminalError>(TuiInput, const StartOptions&, bool colour)>
      tui;
  // Browser mode without FILE: a chosen path, or none when the user left without choosing.
  std::function<std::expected<std::optional<std::filesystem::path>, tui::TerminalError>(
      const std::filesystem::path& directory, bool colour)>
      file_picker;
  // Blocks until the server has stopped.
  std::function<std::expected<void, web::WebModeError>(SourceHandle, const StartOptions&,
                                                       std::uint16_t port, bool open_browser)>
      web;
};

// The slots this build provides.
ModeRunners built_in_runners();

}  // namespace kesa::cli
