// Why browser mode could not start or ended with a failure (the first sample of the source;
// the runtime, the listener, Ctrl+C handling or the server thread; the system random source
// behind the session token; the serving lines written to standard output): the text start-up
// shows after "web server error: ".
#pragma once

#include <string>

namespace kesa::web {

struct WebModeError {
  std::string text;

  const std::string& message() const { return text; }
  bool operator==(const WebModeError&) const = default;
};

}  // namespace kesa::web
