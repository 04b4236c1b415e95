// Browser mode as start-up calls it (implemented in server_start.cpp): `start_web_server`
// builds the line index, the initial sample and columns, the server with its token, the
// `WebState` and the router, and starts the server thread; `run_web_mode` adds the start lines
// on standard output, the browser, and the wait until the server has stopped. The HTTP
// transport underneath is server.hpp.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "core/source/source.hpp"
#include "mode_inputs.hpp"
#include "web/http/server.hpp"
#include "web/mode_error.hpp"

namespace kesa::web {

class WebState;
class BrowserLauncher;

// The running server as `start_web_server` hands it over. Releasing it stops the server and
// joins its thread.
struct WebServerHandle {
  std::unique_ptr<HttpServer> server;
  std::string url;    // "http://127.0.0.1:{port}/s/{token}/"
  std::string token;  // 43 characters
  std::uint16_t port = 0;
  std::shared_ptr<WebState> state;

  // Blocks until the server thread has ended; its result.
  std::expected<void, ServerError> wait() { return server->wait(); }
  // Sends the stop signal (Ctrl+C does the same) and returns at once.
  void stop() { server->stop(); }
};

// Starts the server on 127.0.0.1:`port` (0: a free port) over `source`. Returns once the
// listener is bound and the server thread runs. The error is the text start-up reports.
std::expected<WebServerHandle, WebModeError> start_web_server(SourceHandle source,
                                                              const cli::StartOptions& options,
                                                              std::uint16_t port);

// Browser mode: starts the server, prints the serving and listening lines to `out_fd`, asks
// `launcher` (none: --no-open) to open the URL, and blocks until the server has stopped.
std::expected<void, WebModeError> run_web_mode(SourceHandle source,
                                               const cli::StartOptions& options, std::uint16_t port,
                                               BrowserLauncher* launcher, int out_fd = 1);
// The same with xdg-open as the launcher when `open_browser` is set.
std::expected<void, WebModeError> run_web_mode(SourceHandle source,
                                               const cli::StartOptions& options, std::uint16_t port,
                                               bool open_browser);

}  // namespace kesa::web
