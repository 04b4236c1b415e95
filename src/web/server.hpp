// The loopback HTTP/1.1 server of browser mode: a listener on 127.0.0.1, an io_context run by
// two "kesa-web" I/O workers under the thread "kesa-web-main", a pool of at most eight
// "kesa-web" threads for blocking jobs, and Ctrl+C (SIGINT, SIGTERM) handling. It parses
// requests (keep-alive, 16 KiB of request line and headers, 64 KiB of body, time-outs for
// clients that stall), hands each one to the `RequestHandler` and writes the answer it gets,
// streamed bodies included. HTTP/2 and anything else that is not HTTP/1.x is closed without an
// answer; requests that cannot be parsed get a bare 400 (or 431) and the connection closes.
//
// A request body is read only when `BodyWanted` says so once the head has arrived; any other
// body is dropped unread. A transfer coding other than plain "chunked" gets a bare 501.
//
// On the stop signal or Ctrl+C it stops accepting, closes idle connections at once, lets the
// requests in progress finish, streamed downloads included (a client that stops reading is
// still dropped by the write time-out), then stops the workers, drops queued blocking jobs and
// waits for running ones. This is the only unit that includes Boost.Asio and Boost.Beast.
//
// `run_web_mode` (server_start.cpp) is browser mode as start-up calls it: `start_web_server`
// (line index, initial sample, columns, runtime and listener, token, `WebState`, router, server
// thread), the start lines on standard output, the browser, then the wait until the server has
// stopped. The blocking-job pool is `JobPool` (server_pool.hpp).
//
// `HttpServer` is used by one thread (the start-up thread); `stop` may come from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "core/source/source.hpp"
#include "modes.hpp"
#include "web/http.hpp"

namespace kesa::web {

// One request to answer; `body_over_limit` when its body went over the limit and was not read.
using RequestHandler = std::function<void(HttpRequest request, bool body_over_limit, Respond)>;
// Whether the body of a request whose head (method, target, headers) has arrived is to be
// read; called on an I/O worker, so it must not block.
using BodyWanted = std::function<bool(const HttpRequest& head)>;

class HttpServer {
 public:
  // Builds the runtime, installs Ctrl+C handling and binds 127.0.0.1:`port` (0: any free
  // port). The error is the system's text.
  static std::expected<std::unique_ptr<HttpServer>, std::string> bind(std::uint16_t port);
  // Stops the server if it runs and joins its thread.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The port the listener is bound to.
  std::uint16_t port() const;
  // The blocking-job pool; handlers get it through `WebState`.
  std::shared_ptr<BlockingPool> pool() const;

  // Creates the thread "kesa-web-main", which serves with `handler` until the stop signal or
  // Ctrl+C. Called once.
  std::expected<void, std::string> start(RequestHandler handler, BodyWanted wants_body);
  // Sends the stop signal; idempotent, any thread.
  void stop();
  // Blocks until the server thread has ended: its result ("server thread panicked" when its
  // body failed unexpectedly).
  std::expected<void, std::string> wait();

  struct Core;

 private:
  explicit HttpServer(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

struct WebState;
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
  std::expected<void, std::string> wait() { return server->wait(); }
  // Sends the stop signal (Ctrl+C does the same) and returns at once.
  void stop() { server->stop(); }
};

// Starts the server on 127.0.0.1:`port` (0: a free port) over `source`. Returns once the
// listener is bound and the server thread runs. The error is the text start-up reports.
std::expected<WebServerHandle, std::string> start_web_server(SourceHandle source,
                                                             const cli::StartOptions& options,
                                                             std::uint16_t port);

// Browser mode: starts the server, prints the serving and listening lines to `out_fd`, asks
// `launcher` (none: --no-open) to open the URL, and blocks until the server has stopped.
std::expected<void, std::string> run_web_mode(SourceHandle source, const cli::StartOptions& options,
                                              std::uint16_t port, BrowserLauncher* launcher,
                                              int out_fd = 1);
// The same with xdg-open as the launcher when `open_browser` is set.
std::expected<void, std::string> run_web_mode(SourceHandle source, const cli::StartOptions& options,
                                              std::uint16_t port, bool open_browser);

}  // namespace kesa::web
