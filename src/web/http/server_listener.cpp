// The listener of browser mode's HTTP server: the runtime (the I/O context, its two workers
// and the blocking-job pool), the accept loop on 127.0.0.1, the ending signals and the graceful
// stop. Each accepted connection is a `Session` (server_session.cpp).
//
// However many connections local clients open, the server keeps at most `ServerLimits`'
// connections (connection_cap.hpp), and what they held is given back to the system once they
// have gone (give_back.hpp); both are decided here, on the strand, as connections come and go.
//
// Every thread of the server belongs to a `WorkerOwner` of the core and is started by `start`,
// the pool's and the I/O workers' before the server thread's, so that any that cannot start
// fails the start; the owners are joined without a bound, as the graceful stop has none.
#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/platform/free_memory.hpp"
#include "core/platform/lifecycle.hpp"
#include "core/platform/worker_thread.hpp"
#include "web/http/connection_cap.hpp"
#include "web/http/give_back.hpp"
#include "web/http/server.hpp"
#include "web/http/server_pool.hpp"
#include "web/http/server_session.hpp"

namespace kesa::web {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using boost::system::error_code;

constexpr std::size_t kIoWorkers = 2;
constexpr std::size_t kPoolThreads = 8;
constexpr auto kAcceptRetry = std::chrono::seconds(1);

void set_cloexec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace

struct HttpServer::Core final : SessionHost, std::enable_shared_from_this<HttpServer::Core> {
  explicit Core(ServerLimits given)
      : limits(std::move(given)),
        answers(limits.answer_budget, limits.always_answered),
        give_back_schedule(limits.give_back_after_closed) {}

  const ServerLimits limits;
  net::io_context ioc{static_cast<int>(kIoWorkers)};
  // The listener's own objects are used on this strand alone: the accept loop on one worker
  // and the stop on the other would otherwise meet on the acceptor.
  net::strand<net::io_context::executor_type> strand = net::make_strand(ioc);
  tcp::acceptor acceptor{strand};
  // The first ending signal arrives here as one byte (lifecycle::catch_stop_signals); a later
  // one ends the process in its handler, without waiting for this server, and so does any
  // once the server has begun to stop: the user will not wait for the downloads still going
  // (a slow reader can hold the graceful stop as long as it likes), and the files the process
  // registered (the page with the session URL) are removed on that way out.
  net::posix::stream_descriptor stop_signal{strand};
  unsigned char stop_byte = 0;
  net::steady_timer accept_retry{strand};
  net::steady_timer give_back_timer{strand};
  std::shared_ptr<JobPool> pool = std::make_shared<JobPool>(kPoolThreads, "kesa-web");
  AnswerBudget answers;
  // Keeps the I/O workers in `ioc.run()` until the sessions have drained.
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  RequestHandler handler;
  BodyWanted body_wanted;
  std::uint16_t port = 0;

  std::mutex mutex;  // guards what follows
  std::condition_variable changed;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
  // Its closes under the mutex, its pause on the strand: the two never meet.
  GiveBackSchedule give_back_schedule;
  bool stop_requested = false;
  bool shutting_down = false;
  std::optional<std::expected<void, ServerError>> result;

  // After everything they use: the threads end before it does.
  WorkerOwner io_workers;
  WorkerOwner server_thread;

  void handle(HttpRequest request, bool body_over_limit, Respond respond) override {
    handler(std::move(request), body_over_limit, std::move(respond));
  }
  bool wants_body(const HttpRequest& head) override { return body_wanted(head); }
  void session_ended(Session* session) override { remove_session(session); }
  bool stopping() override {
    std::lock_guard lock(mutex);
    return shutting_down;
  }
  AnswerBudget& answer_budget() override { return answers; }

  std::expected<void, ThreadStartError> start_threads();
  void run_io();
  void stop_runtime();
  void listen();
  void accept_next();
  void on_accept(error_code ec, tcp::socket socket);
  bool make_room();
  void give_back_soon();
  void request_stop();
  void begin_shutdown();
  void serve();
  void drain_sessions();
  void release_handlers();
  void add_session(const std::shared_ptr<Session>& session);
  void remove_session(Session* session);
  std::vector<std::shared_ptr<Session>> live_sessions();
};

namespace {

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

// The pool, the I/O workers, then the server thread; on a failure, whatever had started is
// stopped and joined again.
std::expected<void, ThreadStartError> HttpServer::Core::start_threads() {
  std::expected<void, ThreadStartError> started = pool->start();
  work.emplace(net::make_work_guard(ioc));
  for (std::size_t i = 0; started && i < kIoWorkers; ++i) {
    started = start_worker_thread(
        io_workers, "kesa-web", [this] { run_io(); }, [this] { ioc.stop(); });
  }
  if (started) {
    started = start_worker_thread(
        server_thread, "kesa-web-main",
        [self = shared_from_this()] {
          std::expected<void, ServerError> result;
          try {
            self->serve();
          } catch (...) {
            result = std::unexpected(ServerError::panicked());
          }
          std::lock_guard lock(self->mutex);
          self->result = std::move(result);
        },
        [this] { request_stop(); });
  }
  if (!started) stop_runtime();
  return started;
}

// The body of an I/O worker.
void HttpServer::Core::run_io() {
  for (;;) {
    try {
      ioc.run();
      return;
    } catch (...) {
      // A handler that threw: the worker goes on serving.
    }
  }
}

// Ends the I/O workers and the pool and joins them.
void HttpServer::Core::stop_runtime() {
  work.reset();
  io_workers.cancel_all();
  io_workers.join_all();
  pool->shutdown();
}

// The body of "kesa-web-main".
void HttpServer::Core::serve() {
  net::post(strand, [self = shared_from_this()] { self->listen(); });

  std::unique_lock lock(mutex);
  changed.wait(lock, [&] { return stop_requested; });
  // From here a connection still being accepted is dropped, and a session added drains itself.
  shutting_down = true;
  lock.unlock();
  net::post(strand, [self = shared_from_this()] { self->begin_shutdown(); });
  // Answers in progress, downloads included, are completed however long they take; each write
  // is still bounded by the write time-out, so a client that stops reading is dropped.
  drain_sessions();
  lock.lock();
  changed.wait(lock, [&] { return sessions.empty(); });
  lock.unlock();
  stop_runtime();
  release_handlers();
}

// After the workers and the pool have stopped: closes what is still open and runs the handlers
// left in the queue (each ends at once on a closed socket), so that none of them keeps a
// connection or this core alive after the server thread.
void HttpServer::Core::release_handlers() {
  error_code ignored;
  acceptor.close(ignored);
  stop_signal.close(ignored);
  accept_retry.cancel();
  give_back_timer.cancel();
  for (auto& session : live_sessions()) session->close_now();
  ioc.restart();
  for (int round = 0; round < 64 && ioc.poll() > 0; ++round) {
    for (auto& session : live_sessions()) session->close_now();
  }
}

HttpServer::HttpServer(std::shared_ptr<Core> core) : core_(std::move(core)) {}

std::expected<std::unique_ptr<HttpServer>, ServerError> HttpServer::bind(std::uint16_t port,
                                                                         ServerLimits limits) {
  std::shared_ptr<Core> core;
  try {
    core = std::make_shared<Core>(std::move(limits));
  } catch (const std::exception& e) {
    return std::unexpected(ServerError{ServerError::Kind::kRuntime, e.what()});
  }
  error_code ec;
  // Ctrl+C, SIGTERM and SIGHUP (the terminal closed) stop the server alike; one the process
  // was started with ignored (nohup) stays ignored. The pipe is the process's: the server reads
  // a copy of it.
  auto stop_pipe = lifecycle::catch_stop_signals();
  if (!stop_pipe) {
    return std::unexpected(ServerError{ServerError::Kind::kSignals, stop_pipe.error().message()});
  }
  const int own = ::fcntl(*stop_pipe, F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    return std::unexpected(
        ServerError{ServerError::Kind::kSignals, IoError::from_errno(errno).message()});
  }
  core->stop_signal.assign(own, ec);
  if (ec) {
    ::close(own);
    return std::unexpected(ServerError{ServerError::Kind::kSignals, ec.message()});
  }

  tcp::endpoint endpoint(net::ip::address_v4::loopback(), port);
  core->acceptor.open(endpoint.protocol(), ec);
  if (!ec) set_cloexec(core->acceptor.native_handle());
  if (!ec) core->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) core->acceptor.bind(endpoint, ec);
  if (!ec) core->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (!ec) core->port = core->acceptor.local_endpoint(ec).port();
  if (ec) return std::unexpected(ServerError{ServerError::Kind::kBind, ec.message()});
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(core)));
}

HttpServer::~HttpServer() {
  stop();
  (void)wait();
}

std::uint16_t HttpServer::port() const { return core_->port; }

std::shared_ptr<BlockingPool> HttpServer::pool() const { return core_->pool; }

std::expected<void, ServerError> HttpServer::start(RequestHandler handler, BodyWanted wants_body) {
  core_->handler = std::move(handler);
  core_->body_wanted = std::move(wants_body);
  auto started = core_->start_threads();
  if (!started)
    return std::unexpected(ServerError{ServerError::Kind::kThread, started.error().message()});
  return {};
}

void HttpServer::stop() { core_->request_stop(); }

std::expected<void, ServerError> HttpServer::wait() {
  core_->server_thread.join_all();
  std::lock_guard lock(core_->mutex);
  return core_->result.value_or(std::expected<void, ServerError>{});
}

}  // namespace kesa::web
