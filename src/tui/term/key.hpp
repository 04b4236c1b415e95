// Key events as the terminal viewer's App receives them: presses and repeats only (the
// terminal backend drops releases, pastes, focus and mouse events before they get here).
//
// A typed capital letter is kChar with the capital (Shift may be set too). Ctrl plus a letter
// is kChar with the lower-case letter and `control` set, whatever bytes the terminal sent.
// Plain values; any thread.
#pragma once

#include <cstdint>

namespace kesa::tui {

enum class KeyCode : std::uint8_t {
  kChar,  // `ch` holds the character
  kBackspace,
  kEnter,
  kLeft,
  kRight,
  kUp,
  kDown,
  kHome,
  kEnd,
  kPageUp,
  kPageDown,
  kTab,
  kBackTab,
  kDelete,
  kInsert,
  kF,  // function key `f` (1 to 24)
  kNull,
  kEsc,
  kOther,  // decoded but meaningless to the App; ignored everywhere
};

struct Modifiers {
  bool shift = false;
  bool control = false;
  bool alt = false;
  bool operator==(const Modifiers&) const = default;
};

struct KeyEvent {
  KeyCode code = KeyCode::kOther;
  char32_t ch = 0;     // kChar only
  std::uint8_t f = 0;  // kF only
  Modifiers mods;

  static KeyEvent key(KeyCode code, Modifiers mods = {}) { return {code, 0, 0, mods}; }
  static KeyEvent character(char32_t c, Modifiers mods = {}) {
    return {KeyCode::kChar, c, 0, mods};
  }
  static KeyEvent ctrl(char32_t lower) { return {KeyCode::kChar, lower, 0, {false, true, false}}; }
  static KeyEvent function(std::uint8_t n, Modifiers mods = {}) {
    return {KeyCode::kF, 0, n, mods};
  }

  bool is_char(char32_t c) const { return code == KeyCode::kChar && ch == c; }
  bool is_ctrl(char32_t lower) const { return is_char(lower) && mods.control; }
  bool operator==(const KeyEvent&) const = default;
};

}  // namespace kesa::tui
