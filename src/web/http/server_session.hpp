// One HTTP/1.1 connection of browser mode, as the listener (server_listener.cpp) sees it. Only
// the transport's files include this header: it brings in Boost.Asio's socket.
//
// A session reads a request (16 KiB of request line and headers, a body only when the host
// wants it, at most `MAX_BODY_BYTES`), hands it to its host, writes the answer, a streamed body
// chunk by chunk, and again while the connection is kept alive; it lingers briefly after its
// last answer. Its phases are `SessionState` (session_phase.hpp); the bytes it writes around
// the answers are http_framing.hpp's. All its work runs on its socket's executor, a strand.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <memory>

#include "web/http/answer_budget.hpp"
#include "web/http/connection_cap.hpp"
#include "web/http/http.hpp"

namespace kesa::web {

class Session;

// What a session needs from the server that accepted it. The session holds its host alive
// until it ends.
class SessionHost {
 public:
  virtual ~SessionHost() = default;
  // Hands one request on; `respond` is called once, from any thread.
  virtual void handle(HttpRequest request, bool body_over_limit, Respond respond) = 0;
  // Whether the body of a request whose head has arrived is read; must not block.
  virtual bool wants_body(const HttpRequest& head) = 0;
  // The session is being destroyed (on an I/O worker, or the server thread at its end).
  virtual void session_ended(Session* session) = 0;
  // Whether the server has begun to stop: an answer from then on is its connection's last,
  // also when the session's `drain` is still on its way.
  virtual bool stopping() = 0;
  // Where the whole answers written to clients are held until they have read them.
  virtual AnswerBudget& answer_budget() = 0;
  // Whether the calling thread is one of the server's I/O workers, which never wait.
  virtual bool on_io_worker() const = 0;
};

// Under the listener's cap, a session waits on its client while `evictable` holds of its phase.
class Session : public CappedConnection {
 public:
  // A session on an accepted connection whose executor is a strand of its own.
  static std::shared_ptr<Session> open(boost::asio::ip::tcp::socket socket,
                                       std::shared_ptr<SessionHost> host);
  ~Session() override = default;

  // Starts reading the first request. Any thread.
  virtual void start() = 0;
  // The server stops: a connection that waits for or reads a request, or lingers, closes now;
  // one with a request in progress closes after its answer, downloads included. Any thread.
  virtual void drain() = 0;
  // Closes at once; only once no thread runs the I/O context any more.
  virtual void close_now() = 0;
};

}  // namespace kesa::web
