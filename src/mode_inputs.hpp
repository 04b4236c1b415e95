// What start-up hands the terminal viewer and browser mode: the start options read from the
// command line and the input each mode opens with. With the key table (`key_bindings.hpp`), the
// only start-up headers the two interactive modes include, so they depend on the engine and on
// these files only, never on the command line or on each other.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/source/source.hpp"
#include "core/time/timefmt.hpp"
#include "core/view/view.hpp"

namespace kesa::cli {

// What start-up hands to the terminal viewer and to browser mode.
struct StartOptions {
  TimeFormat time_format;
  std::optional<std::vector<std::string>> columns;  // --columns exactly as split
  ViewSpec view;                                    // the --level filter, nothing else
};

// What the terminal viewer starts from: an opened source, or the directory its file picker
// lists.
using TuiInput = std::variant<SourceHandle, std::filesystem::path>;

}  // namespace kesa::cli
