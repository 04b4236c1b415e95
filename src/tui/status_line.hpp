// The one message of the viewer's status bar. An information message shows for six seconds
// after it was set; an error stays until another message replaces it or Esc dismisses it.
//
// A plain value owned by the `Viewer`, which stamps each message with its own clock (tests age
// messages by moving that clock). Interface thread only.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace kesa::tui {

using ViewerClock = std::chrono::steady_clock;

// How long an information message stays on the status bar.
inline constexpr std::chrono::seconds kInfoMessageLifetime{6};

struct StatusMessage {
  std::string text;
  ViewerClock::time_point set_at;
  bool is_error = false;
};

class StatusLine {
 public:
  void set_info(std::string text, ViewerClock::time_point at) {
    message_ = StatusMessage{std::move(text), at, false};
  }
  void set_error(std::string text, ViewerClock::time_point at) {
    message_ = StatusMessage{std::move(text), at, true};
  }
  // Whether the message is shown at `now`. A clock that went backwards counts as no time
  // elapsed, so the message stays.
  bool visible(ViewerClock::time_point now) const;
  // Drops the message; answers whether there was one.
  bool dismiss();

  // The last message, shown or expired.
  const std::optional<StatusMessage>& message() const { return message_; }

 private:
  std::optional<StatusMessage> message_;
};

}  // namespace kesa::tui
