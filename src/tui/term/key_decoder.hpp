// Turns the bytes a terminal sends into key, paste, focus and mouse events.
//
// Covers what xterm, tmux, rxvt and the Linux console send: CSI and SS3 cursor and function
// keys with xterm modifier parameters, rxvt's shifted forms (ESC [ a, ESC [ 7 $), the console's
// ESC [ [ A for F1, Home and End in their several forms, Ctrl+letter as control bytes, Alt as an
// ESC prefix, and bracketed paste, whose whole text becomes one paste event (so a pasted "q"
// never reaches the App as a key). A lone ESC is ambiguous until more bytes arrive: the decoder
// keeps it pending and the caller calls `expire` when no byte followed within a short time-out.
// Until a time-out intervenes, the events do not depend on how the bytes were split across
// reads. A control sequence that runs past 64 bytes without its final byte is one ignored key:
// the rest of it, up to and including its final byte, is dropped as it comes.
//
// One owner (the terminal reading the keys); not shared.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "tui/term/terminal.hpp"

namespace kesa::tui {

// How long a lone ESC waits for the rest of a sequence.
inline constexpr std::chrono::milliseconds kEscTimeout{50};

class KeyDecoder {
 public:
  // Decodes what it can of the bytes; an incomplete sequence at the end waits for more.
  void feed(std::string_view bytes);
  // The next decoded event, if any.
  std::optional<TermEvent> next();
  // Bytes wait that may start a longer sequence (a lone ESC, half a UTF-8 character), or the
  // rest of an overlong sequence is still being dropped.
  bool pending() const {
    return phase_ == Phase::kOverlong || (phase_ == Phase::kKeys && !buffer_.empty());
  }
  // No more bytes came in time: the waiting bytes are taken as they stand (ESC alone is Esc),
  // and an overlong sequence is over. A paste waits for its end marker whatever the time.
  void expire();

 private:
  enum class Phase : std::uint8_t {
    kKeys,      // decoding keys
    kPaste,     // inside a bracketed paste, until its end marker
    kOverlong,  // dropping the rest of an overlong control sequence
  };

  void decode(bool final);
  // Each decodes or drops from the front of `s`, the bytes not yet used, and returns how many
  // bytes it used; 0 from decode_one when the bytes so far are an incomplete sequence.
  std::size_t decode_one(std::string_view s, bool final);
  std::size_t decode_escape(std::string_view s, bool final);
  std::size_t decode_csi(std::string_view seq, bool final);
  std::size_t decode_ss3(std::string_view seq, bool final);
  std::size_t skip_paste(std::string_view s);
  std::size_t skip_overlong(std::string_view s);

  std::string buffer_;
  std::deque<TermEvent> events_;
  Phase phase_ = Phase::kKeys;
};

}  // namespace kesa::tui
