// The runtime of browser mode's HTTP server: the I/O context, its two workers and the
// blocking-job pool, the bind on 127.0.0.1, the server thread that serves until the stop and
// then drains the connections, and `HttpServer`'s own calls. The accept loop is
// server_listener.cpp's.
//
// Every thread of the server belongs to a `WorkerOwner` of the core and is started by `start`,
// the pool's and the I/O workers' before the server thread's, so that any that cannot start
// fails the start; the owners are joined without a bound, as the graceful stop has none.
#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <cerrno>

#include "core/platform/lifecycle.hpp"
#include "web/http/server_core.hpp"

namespace kesa::web {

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

namespace {

thread_local bool t_io_worker = false;

}  // namespace

bool HttpServer::Core::on_io_worker() const { return t_io_worker; }

// The body of an I/O worker.
void HttpServer::Core::run_io() {
  t_io_worker = true;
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
