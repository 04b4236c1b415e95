// Clipboard delivery of a finished copy: the system clipboard through a helper program
// (wl-copy under Wayland, xclip or xsel under X), or the terminal's own clipboard through the
// OSC 52 escape sequence in a remote shell or when no helper program exists.
//
// `Clipboard` is the narrow interface the delivery talks to; `open_system_clipboard` is the one
// place that knows the helper programs. A helper is started with posix_spawnp and a fixed
// argument list, never through a shell; the text goes to its standard input, never into argv;
// every descriptor of ours but the pipe stays closed in it, its output goes to /dev/null, and it
// is killed when it has not finished within the time-out. Tests put a fake `Clipboard` (or a
// fake helper program on PATH) in its place.
//
// Everything runs on the interface thread inside `App::tick`, between two frames, so the escape
// sequence never lands inside a frame being written.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/platform/byte_io.hpp"

namespace kesa::tui {

// A text is sent through the terminal only when it is shorter than this many bytes.
inline constexpr std::size_t OSC52_LIMIT = 102401;
// How long a helper program may take to read the text and exit.
inline constexpr std::chrono::milliseconds kClipboardTimeout{3000};

// Why the system clipboard could not be opened or did not take a text. `message()` is the text
// the status line shows inside "not copied: ..." or "system clipboard unavailable (...)".
// The texts: "no graphical display", "no clipboard program found (wl-copy, xclip or xsel)",
// "cannot run {program}: {system text}", "{program} did not finish within {} ms", "{program}
// exited with status {}", "{program} ended by signal {}", "cannot write to {program}: {system
// text or "timed out"}", or another clipboard's own text.
struct ClipboardError {
  std::string text;

  const std::string& message() const { return text; }
  bool operator==(const ClipboardError&) const = default;
};

// The system clipboard, once opened. The App keeps it for every later copy.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Replaces the clipboard's plain-text content.
  virtual std::expected<void, ClipboardError> set_text(std::string_view text) = 0;
};

// The environment the choice depends on, read once per delivery.
struct ClipboardEnv {
  bool remote_shell = false;  // SSH_CONNECTION or SSH_TTY set, to any value
  std::optional<std::string> wayland_display;
  std::optional<std::string> display;
  std::optional<std::string> path;  // PATH, where helper programs are looked for

  static ClipboardEnv from_process();
};

// The helper program and its fixed arguments, as chosen for `env`; none without one.
std::optional<std::vector<std::string>> clipboard_command(const ClipboardEnv& env);

// A clipboard that runs `argv` (argv[0] looked up on PATH by posix_spawnp) for every text.
std::unique_ptr<Clipboard> make_command_clipboard(std::vector<std::string> argv,
                                                  std::chrono::milliseconds timeout);

// Opens the system clipboard for `env`; kNoDisplay or kNoProgram when no helper program is
// available.
std::expected<std::unique_ptr<Clipboard>, ClipboardError> open_system_clipboard(
    const ClipboardEnv& env);

using ClipboardOpener =
    std::function<std::expected<std::unique_ptr<Clipboard>, ClipboardError>(const ClipboardEnv&)>;

// The answer of a delivery.
struct ClipboardAnswer {
  enum class Kind : std::uint8_t { kDelivered, kSent, kNotDelivered };
  Kind kind = Kind::kNotDelivered;
  std::string reason;  // kNotDelivered only

  bool operator==(const ClipboardAnswer&) const = default;
};

// Delivers `text`: the system clipboard (opened into `clipboard` when not open yet) unless in a
// remote shell, else or after its failure the terminal (OSC 52) for texts below OSC52_LIMIT.
ClipboardAnswer deliver_clipboard_text(std::unique_ptr<Clipboard>& clipboard, std::string_view text,
                                       ByteWriter& out, const ClipboardEnv& env,
                                       const ClipboardOpener& open = open_system_clipboard);

// ESC "]52;c;" + Base64 of `text` + BEL in one write, then a flush.
std::expected<void, IoError> write_osc52(std::string_view text, ByteWriter& out);

}  // namespace kesa::tui
