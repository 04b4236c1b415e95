// Turns the bytes a terminal sends into key, paste, focus and mouse events.
//
// Covers what xterm, tmux, rxvt and the Linux console send: CSI and SS3 cursor and function
// keys with xterm modifier parameters, rxvt's shifted forms (ESC [ a, ESC [ 7 $), the console's
// ESC [ [ A for F1, Home and End in their several forms, Ctrl+letter as control bytes, Alt as an
// ESC prefix, and bracketed paste, whose whole text becomes one paste event (so a pasted "q"
// never reaches the App as a key). A lone ESC is ambiguous until more bytes arrive: the decoder
// keeps it pending and the caller calls `expire` when no byte followed within a short time-out.
//
// One owner (the terminal reading the keys); not shared.
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "tui/terminal.hpp"

namespace kesa::tui {

// How long a lone ESC waits for the rest of a sequence.
inline constexpr std::chrono::milliseconds kEscTimeout{50};

class KeyDecoder {
 public:
  // Decodes what it can of the bytes; an incomplete sequence at the end waits for more.
  void feed(std::string_view bytes);
  // The next decoded event, if any.
  std::optional<TermEvent> next();
  // Bytes wait that may start a longer sequence (a lone ESC, half a UTF-8 character).
  bool pending() const { return !in_paste_ && !buffer_.empty(); }
  // No more bytes came in time: the waiting bytes are taken as they stand (ESC alone is Esc).
  void expire();

 private:
  void decode(bool final);
  // Decodes one event from the front of `buffer_`; returns the bytes used, 0 when the bytes
  // so far are an incomplete sequence.
  std::size_t decode_one(bool final);
  std::size_t decode_escape(bool final);
  std::size_t decode_csi(std::string_view seq, bool final);
  std::size_t decode_ss3(std::string_view seq, bool final);
  void skip_paste();

  std::string buffer_;
  std::deque<TermEvent> events_;
  bool in_paste_ = false;
};

}  // namespace kesa::tui
