// The listener of browser mode's HTTP server: the accept loop on 127.0.0.1, the connections it
// keeps and the start of the stop on the ending signal. Each accepted connection is a `Session`
// (server_session.cpp); the runtime, its threads and the drain are server_runtime.cpp's.
//
// However many connections local clients open, the server keeps at most `ServerLimits`'
// connections (connection_cap.hpp), and what they held is given back to the system once they
// have gone (give_back.hpp); both are decided here, on the strand, as connections come and go.
#include <boost/asio/post.hpp>
#include <vector>

#include "core/platform/free_memory.hpp"
#include "core/platform/lifecycle.hpp"
#include "web/http/connection_cap.hpp"
#include "web/http/server_core.hpp"

namespace kesa::web {
namespace {

constexpr auto kAcceptRetry = std::chrono::seconds(1);

bool transient_accept_error(const error_code& ec) {
  return ec == net::error::connection_aborted || ec == net::error::connection_reset ||
         ec == net::error::connection_refused;
}

}  // namespace

// On the strand, once: the ending signals and the first accept.
void HttpServer::Core::listen() {
  stop_signal.async_read_some(net::buffer(&stop_byte, 1),
                              [self = shared_from_this()](error_code ec, std::size_t) {
                                if (!ec) self->begin_shutdown();
                              });
  accept_next();
}

// On the strand, like every completion of the acceptor, the timer and the stop signal's pipe.
void HttpServer::Core::accept_next() {
  acceptor.async_accept(net::make_strand(ioc),
                        [self = shared_from_this()](error_code ec, tcp::socket socket) {
                          self->on_accept(ec, std::move(socket));
                        });
}

void HttpServer::Core::on_accept(error_code ec, tcp::socket socket) {
  {
    std::lock_guard lock(mutex);
    if (shutting_down) return;
  }
  if (ec == net::error::operation_aborted) return;
  if (ec) {
    if (transient_accept_error(ec)) return accept_next();
    accept_retry.expires_after(kAcceptRetry);
    accept_retry.async_wait([self = shared_from_this()](error_code wait_ec) {
      if (!wait_ec) self->accept_next();
    });
    return;
  }
  set_cloexec(socket.native_handle());
  error_code ignored;
  if (!make_room()) {
    socket.close(ignored);
    return accept_next();
  }
  socket.set_option(tcp::no_delay(true), ignored);
  try {
    auto session = Session::open(std::move(socket), shared_from_this());
    add_session(session);
    session->start();
  } catch (...) {
    // Out of memory for one connection: it is dropped, the server goes on.
  }
  accept_next();
}

// On the strand, before a new connection is served: whether it fits under the cap.
bool HttpServer::Core::make_room() {
  std::vector<std::shared_ptr<Session>> live = live_sessions();
  std::vector<CappedConnection*> capped;
  capped.reserve(live.size());
  for (const auto& session : live) capped.push_back(session.get());
  return kesa::web::make_room(capped, limits.max_connections);
}

void HttpServer::Core::add_session(const std::shared_ptr<Session>& session) {
  std::lock_guard lock(mutex);
  sessions.emplace(session.get(), session);
  if (shutting_down) session->drain();
}

void HttpServer::Core::remove_session(Session* session) {
  bool give_back = false;
  {
    std::lock_guard lock(mutex);
    sessions.erase(session);
    give_back = give_back_schedule.closed(sessions.size()) && !shutting_down;
  }
  changed.notify_all();
  if (give_back) {
    net::post(strand, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->give_back_soon();
    });
  }
}

// On the strand: the memory the closed connections freed goes back to the system after the
// pause; what closes meanwhile goes back with it.
void HttpServer::Core::give_back_soon() {
  if (!give_back_schedule.start_pause()) return;
  give_back_timer.expires_after(limits.give_back_pause);
  give_back_timer.async_wait([weak = weak_from_this()](error_code ec) {
    auto self = weak.lock();
    if (ec || !self) return;
    self->give_back_schedule.pause_ended();
    if (self->limits.give_back) {
      self->limits.give_back();
    } else {
      give_back_free_memory();
    }
  });
}

std::vector<std::shared_ptr<Session>> HttpServer::Core::live_sessions() {
  std::vector<std::shared_ptr<Session>> live;
  std::lock_guard lock(mutex);
  for (auto& [raw, weak] : sessions) {
    if (auto s = weak.lock()) live.push_back(std::move(s));
  }
  return live;
}

void HttpServer::Core::request_stop() {
  {
    std::lock_guard lock(mutex);
    stop_requested = true;
  }
  changed.notify_all();
}

// On the strand: new connections are refused from here on, and the next ending signal ends
// the process at once.
void HttpServer::Core::begin_shutdown() {
  {
    std::lock_guard lock(mutex);
    shutting_down = true;
  }
  error_code ignored;
  acceptor.close(ignored);
  accept_retry.cancel();
  lifecycle::end_at_the_next_signal();
  stop_signal.cancel(ignored);
  request_stop();
}

void HttpServer::Core::drain_sessions() {
  for (auto& session : live_sessions()) session->drain();
}

}  // namespace kesa::web
