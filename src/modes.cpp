#include "modes.hpp"

#include "manual.hpp"

namespace kesa::cli {

// Each subsystem connects here with one assignment once it exists; a slot left empty is
// reported as not available in this build.
ModeRunners built_in_runners() {
  ModeRunners runners;
  runners.manual_text = [] { return print_manual(); };
  runners.open_path = [](const std::filesystem::path& path) { return open_path_source(path); };
  runners.open_stdin = [] { return open_stdin_source(); };
  return runners;
}

}  // namespace kesa::cli
