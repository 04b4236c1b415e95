// The server's core, shared by its two files: server_listener.cpp accepts connections, keeps
// them under the cap and gives their memory back; server_runtime.cpp binds, starts and joins the
// threads, serves until the stop and drains. Only these two include it.
#pragma once

#include <fcntl.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/platform/worker_thread.hpp"
#include "web/http/give_back.hpp"
#include "web/http/server.hpp"
#include "web/http/server_pool.hpp"
#include "web/http/server_session.hpp"

namespace kesa::web {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using boost::system::error_code;

inline constexpr std::size_t kIoWorkers = 2;
inline constexpr std::size_t kPoolThreads = 8;

inline void set_cloexec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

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
  bool on_io_worker() const override;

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

}  // namespace kesa::web
