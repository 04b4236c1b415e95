// The loopback HTTP/1.1 server of browser mode: a listener on 127.0.0.1, an io_context run by
// two "kesa-web" I/O workers under the thread "kesa-web-main", a pool of at most eight
// "kesa-web" threads for blocking jobs, and Ctrl+C (SIGINT, SIGTERM) handling. It parses
// requests (keep-alive, 16 KiB of request line and headers, 64 KiB of body, time-outs for
// clients that stall), hands each one to the `RequestHandler` and writes the answer it gets,
// streamed bodies included. HTTP/2 and anything else that is not HTTP/1.x is closed without an
// answer; requests that cannot be parsed get a bare 400 (or 431) and the connection closes.
//
// On the stop signal or Ctrl+C it stops accepting, closes idle connections at once, lets the
// requests in progress finish for at most 5 seconds, closes what is left, stops the workers,
// drops queued blocking jobs and waits for running ones. This is the only unit that includes
// Boost.Asio and Boost.Beast.
//
// `HttpServer` is used by one thread (the start-up thread); `stop` may come from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "web/http.hpp"

namespace kesa::web {

// One request to answer; `body_over_limit` when its body went over the limit and was not read.
using RequestHandler = std::function<void(HttpRequest request, bool body_over_limit, Respond)>;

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
  std::expected<void, std::string> start(RequestHandler handler);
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

}  // namespace kesa::web
