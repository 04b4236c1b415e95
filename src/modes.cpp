/*
 * Fills each ModeRunners slot with a lambda that forwards its arguments unchanged to the subsystem
 * behind it: the manual and man page printers, the path and stdin openers, plain output, the
 * terminal viewer and its file picker, and browser mode.
 */
#include "modes.hpp"

#include "entry.hpp"
#include "manpage.hpp"
#include "manual.hpp"
#include "plain.hpp"
#include "tui/run.hpp"
#include "web/server_start.hpp"

namespace kesa::cli {

// Each subsystem connects here with one assignment.
ModeRunners built_in_runners() {
  ModeRunners runners;
  runners.manual_text = [] { return print_manual(); };
  // The page goes straight to the descriptor: print_man_page hands its bytes to this callback,
  // which passes each piece to write_all.
  runners.man_page = [](int fd) {
    return print_man_page([fd](std::string_view bytes) { return write_all(fd, bytes); });
  };
  runners.open_path = [](const std::filesystem::path& path) { return open_path_source(path); };
  runners.open_stdin = [] { return open_stdin_source(); };
  // PlainRun's fields are unpacked in the order run_plain lists its parameters.
  runners.plain = [](const PlainRun& run) {
    return run_plain(run.path, run.time_format, run.view, run.columns, run.format, run.out_fd);
  };
  runners.tui = [](TuiInput input, const StartOptions& options, bool colour) {
    return tui::run_tui(std::move(input), options, colour);
  };
  runners.file_picker = [](const std::filesystem::path& directory, bool colour) {
    return tui::run_file_picker(directory, colour);
  };
  // The source handle is taken by value and moved into browser mode, which holds it until the
  // server stops.
  runners.web = [](SourceHandle source, const StartOptions& options, std::uint16_t port,
                   bool open_browser) {
    return web::run_web_mode(std::move(source), options, port, open_browser);
  };
  return runners;
}

}  // namespace kesa::cli
