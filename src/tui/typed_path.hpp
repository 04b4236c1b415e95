// Paths the user types into the viewer: the export dialog's output path and the file picker's
// path prompt (Ctrl+L). A leading "~/" stands for the home directory: $HOME when it is set and
// not empty, else the home directory of the user's passwd entry. Nothing else is rewritten:
// "~" alone, "~user/...", a "~" further on, and "~/..." when no home directory can be found are
// taken as typed, and paths from the command line never come here.
//
// Reads the environment and the passwd database; interface thread.
#pragma once

#include <filesystem>
#include <string_view>

namespace kesa::tui {

// `typed` (already trimmed by the caller) as a path, its leading "~/" made the home directory.
std::filesystem::path expand_typed_path(std::string_view typed);

}  // namespace kesa::tui
