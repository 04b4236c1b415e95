// Why browser mode could not start or ended with a failure: the step that failed and the text
// start-up shows after "web server error: ".
#pragma once

#include <cstdint>
#include <string>

namespace kesa::web {

struct WebModeError {
  enum Kind : std::uint8_t {
    kSample,  // the first sample of the source could not be read
    kServer,  // the runtime, the listener, Ctrl+C handling or the server thread
    kToken,   // the system random source behind the session token
    kOutput,  // the serving lines could not be written to standard output
  };
  Kind kind = kServer;
  std::string text;

  std::string message() const { return text; }
  bool operator==(const WebModeError&) const = default;
};

}  // namespace kesa::web
