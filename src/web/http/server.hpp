// The loopback HTTP/1.1 server of browser mode: a listener on 127.0.0.1, an io_context run by
// two "kesa-web" I/O workers under the thread "kesa-web-main", a pool of at most eight
// "kesa-web" threads for blocking jobs, and Ctrl+C (SIGINT, SIGTERM, SIGHUP) handling. It
// parses requests (keep-alive, 16 KiB of request line and headers, 64 KiB of body, 32 KiB of
// any line not ended yet, a chunk's extensions and trailers included, time-outs for clients
// that stall), hands each one to the `RequestHandler` and writes the answer it
// gets, streamed bodies included. HTTP/2 and anything else that is not HTTP/1.x is closed
// without an answer; requests that cannot be parsed get a bare 400 (or 431) and the connection
// closes, as does a request with more than one Host.
//
// A request body is read only when `BodyWanted` says so once the head has arrived; any other
// body is dropped unread. A transfer coding other than plain "chunked" gets a bare 501.
//
// Its memory is bounded whatever local clients do: at most 128 connections are served at once
// (one waiting on its client closes to make room, those whose client never passed the guard
// first, connection_cap.hpp; with none waiting, a new one is refused), whole answers held for
// clients that have not read them stay within 64 MiB together (beyond that a large answer waits
// while the held ones are read, and is refused 429 BUSY once they are not, answer_budget.hpp), and
// freed memory goes back to the system five seconds after clients have left.
//
// A request read whole is answered while its client can still read: its end of input (a
// half-close) only tells the request's scans (`input_ended`) and ends a streamed download; the
// request's work stops once its answer cannot be delivered (`client_gone`: a failed write, a
// reset, the connection closed).
//
// On the stop signal or Ctrl+C it stops accepting, closes idle connections at once, lets the
// requests in progress finish, streamed downloads included (a client that stops reading is
// still dropped by the write time-out), then stops the workers, drops queued blocking jobs and
// waits for running ones. An ending signal from then on, to the end of the process, removes
// the registered paths and ends the process by that signal at once, however soon it follows
// the first (the choice is made in the signal handler, before the server hears of the first);
// so one server per process handles the ending signals.
//
// The transport, the only files that include Boost.Asio and Boost.Beast: the listener
// (server_listener.cpp: accept, the cap, the ending signals), the runtime (server_runtime.cpp:
// threads, bind, serve and drain) and the core they share (server_core.hpp); beside them,
// without the library, the cap in connection_cap.hpp, the answer budget and the give-back's
// schedule in give_back.hpp; the session (server_session.hpp: one connection, read in
// server_session.cpp and answered in server_session_answer.cpp) and the bytes around the
// answers (http_framing.cpp, which takes only Beast's reason phrases).
// Browser mode's wiring over it is server_start.hpp; the blocking-job pool is `JobPool`
// (server_pool.hpp).
//
// `HttpServer` is used by one thread (the start-up thread); `stop` may come from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "web/http/http.hpp"

namespace kesa::web {

// One request to answer; `body_over_limit` when its body went over the limit and was not read.
using RequestHandler = std::function<void(HttpRequest request, bool body_over_limit, Respond)>;
// Whether the body of a request whose head (method, target, headers) has arrived is to be
// read; called on an I/O worker, so it must not block.
using BodyWanted = std::function<bool(const HttpRequest& head)>;

// Why the server could not start or run; `text` is what the user sees.
struct ServerError {
  enum class Kind : std::uint8_t {
    kRuntime,   // the runtime could not be built: the library's text
    kSignals,   // Ctrl+C handling could not be installed: the system's text
    kBind,      // opening, binding or listening on the port failed: the system's text
    kThread,    // a thread of the server (its own, an I/O worker, a pool thread) could not start:
                // the system's text
    kPanicked,  // the server thread's body failed unexpectedly: "server thread panicked"
  };
  Kind kind = Kind::kRuntime;
  std::string text;

  static ServerError panicked() { return {Kind::kPanicked, "server thread panicked"}; }
  const std::string& message() const { return text; }
  bool operator==(const ServerError&) const = default;
};

// What bounds the server's memory whatever local clients do; browser mode runs with these
// figures, tests with smaller ones.
struct ServerLimits {
  // Connections served at once (connection_cap.hpp). A browser opens six connections at most to
  // one server; the cap leaves room for many pages and tools.
  std::size_t max_connections = 128;
  // Whole answers held until their clients read them (answer_budget.hpp): a page reads its
  // answers as they come, so only clients that do not read fill it; the largest answers, a
  // record of 8 MiB and a copy of 10 MiB, fit several times over. An answer of at most
  // `always_answered` bytes always goes.
  std::size_t answer_budget = std::size_t{64} << 20;
  std::size_t always_answered = std::size_t{64} << 10;
  // Freed memory goes back to the system (give_back.hpp) this pause after the last connection
  // closed or after this many closes, by `give_back` (none: the platform's give-back).
  std::chrono::milliseconds give_back_pause = std::chrono::seconds(5);
  std::size_t give_back_after_closed = 16;
  std::function<void()> give_back;
};

class HttpServer {
 public:
  // Builds the runtime, installs Ctrl+C handling and binds 127.0.0.1:`port` (0: any free
  // port).
  static std::expected<std::unique_ptr<HttpServer>, ServerError> bind(std::uint16_t port,
                                                                      ServerLimits limits = {});
  // Stops the server if it runs and joins its thread.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The port the listener is bound to.
  std::uint16_t port() const;
  // The blocking-job pool; handlers get it through `WebState`.
  std::shared_ptr<BlockingPool> pool() const;

  // Starts the pool's and the I/O workers' threads, then the thread "kesa-web-main", which
  // serves with `handler` until the stop signal or Ctrl+C. When one cannot start, those already
  // started are stopped and joined, and its error is returned. Called once.
  std::expected<void, ServerError> start(RequestHandler handler, BodyWanted wants_body);
  // Sends the stop signal; idempotent, any thread.
  void stop();
  // Blocks until the server thread has ended: its result (kPanicked when its body failed
  // unexpectedly).
  std::expected<void, ServerError> wait();

  struct Core;

 private:
  explicit HttpServer(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

}  // namespace kesa::web
