// How one run of the terminal viewer goes and how it ends: whether it draws in colour, whether
// it runs only to choose a file (browser mode's picker), where escape sequences outside a frame
// go, and whether the user has asked to quit and, when only choosing, with which file.
//
// Choosing a file ends the session: the event loop stops at its next look at `quitting`, and
// the runner hands the chosen path back. A plain value owned by the `App`; interface thread only.
#pragma once

#include <filesystem>
#include <optional>
#include <utility>

#include "core/platform/byte_io.hpp"

namespace kesa::tui {

class AppSession {
 public:
  AppSession(bool colour, bool pick_only) : colour_(colour), pick_only_(pick_only) {}

  bool colour() const { return colour_; }
  // The picker's choice ends the session instead of opening the file.
  bool pick_only() const { return pick_only_; }

  void quit() { quit_ = true; }
  bool quitting() const { return quit_; }
  // Keeps the picker's choice and quits.
  void choose(std::filesystem::path path) {
    chosen_ = std::move(path);
    quit_ = true;
  }
  const std::optional<std::filesystem::path>& chosen() const { return chosen_; }
  std::optional<std::filesystem::path> take_chosen() {
    return std::exchange(chosen_, std::nullopt);
  }

  // Where terminal escape sequences outside a frame go (the OSC 52 copy): the terminal's own
  // output while the event loop runs, a fake in tests; null otherwise.
  ByteWriter* terminal_output() const { return terminal_output_; }
  void set_terminal_output(ByteWriter* output) { terminal_output_ = output; }

 private:
  bool colour_ = true;
  bool pick_only_ = false;
  bool quit_ = false;
  std::optional<std::filesystem::path> chosen_;
  ByteWriter* terminal_output_ = nullptr;
};

}  // namespace kesa::tui
