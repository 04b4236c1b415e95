#include "web/server.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/platform/lifecycle.hpp"
#include "web/request_json.hpp"
#include "web/server_pool.hpp"

namespace kesa::web {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

constexpr std::size_t kIoWorkers = 2;
constexpr std::size_t kPoolThreads = 8;
constexpr std::uint32_t kHeaderLimit = 16 * 1024;
// A request must arrive within this (a client that connects and says nothing, or stops
// half-way, is closed); an idle keep-alive connection is closed after it too.
constexpr auto kReadTimeout = std::chrono::seconds(15);
constexpr auto kWriteTimeout = std::chrono::seconds(30);
// After a "connection: close" answer: how long unread request bytes are drained, so the
// client reads the answer instead of a reset.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr auto kAcceptRetry = std::chrono::seconds(1);

void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

void set_cloexec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// The body of a request that is dropped unread: it is parsed (so that chunked framing is
// followed and the connection stays usable) but nothing of it is kept.
struct DiscardBody {
  struct value_type {};
  struct reader {
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type&) {}
    void init(const boost::optional<std::uint64_t>&, error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, error_code& ec) {
      ec = {};
      return net::buffer_size(buffers);
    }
    void finish(error_code& ec) { ec = {}; }
  };
};

// Whether the request's transfer codings, if any, are exactly "chunked": any other coding
// (compressed, or chunked under another one) would hand the handler bytes it cannot read.
template <class Head>
bool plain_or_chunked(const Head& head) {
  std::size_t codings = 0;
  bool chunked = false;
  for (const auto& field : head) {
    if (field.name() != http::field::transfer_encoding) continue;
    std::string_view list = field.value();
    while (!list.empty()) {
      const std::size_t comma = list.find(',');
      std::string_view coding = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) {
        coding.remove_prefix(1);
      }
      while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) {
        coding.remove_suffix(1);
      }
      if (coding.empty()) continue;
      ++codings;
      chunked = beast::iequals(coding, "chunked");
    }
  }
  return codings == 0 || (codings == 1 && chunked);
}

class Session;

}  // namespace

struct HttpServer::Core : std::enable_shared_from_this<HttpServer::Core> {
  net::io_context ioc{static_cast<int>(kIoWorkers)};
  tcp::acceptor acceptor{ioc};
  net::signal_set signals{ioc};
  net::steady_timer accept_retry{ioc};
  std::shared_ptr<JobPool> pool = std::make_shared<JobPool>(kPoolThreads, "kesa-web");
  RequestHandler handler;
  BodyWanted wants_body;
  std::uint16_t port = 0;

  std::mutex mutex;  // guards what follows
  std::condition_variable changed;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
  bool stop_requested = false;
  bool shutting_down = false;
  std::optional<std::thread> thread;
  std::optional<std::expected<void, std::string>> result;

  void accept_next();
  void on_accept(error_code ec, tcp::socket socket);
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

// One connection: reads a request, hands it to the handler, writes the answer, and again
// while the connection is kept alive. All its work runs on its own strand.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<HttpServer::Core> core)
      : stream_(std::move(socket)), core_(std::move(core)) {}
  ~Session() { core_->remove_session(this); }

  void start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_next(); });
  }

  // Shutdown: an idle connection, one whose request has not fully arrived and one that has sent
  // its last answer close now; one with a request in progress closes after its answer.
  void drain() {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      self->draining_ = true;
      if (!self->busy_ || self->reading_ || self->lingering_) self->close();
    });
  }

  // Only once no thread runs the io_context any more.
  void close_now() { close(); }

 private:
  // Writes `buffers` (kept alive by the caller until the write ends) within the write time-out;
  // a failure closes the connection, success goes on with `then`.
  template <class Buffers>
  void write_then(const Buffers& buffers, void (Session::*then)()) {
    stream_.expires_after(kWriteTimeout);
    net::async_write(stream_, buffers,
                     [self = shared_from_this(), then](error_code ec, std::size_t) {
                       if (ec) return self->close();
                       ((*self).*then)();
                     });
  }

  void read_next() {
    busy_ = false;
    reading_ = true;
    if (draining_ || closed_) return close();
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    stream_.expires_after(kReadTimeout);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](error_code ec, std::size_t) { self->on_header(ec); });
  }

  // The head has arrived: the body, if any, is read before the answer only when the handler
  // will decode it. Any other body is answered at once and dropped unread after the answer, or,
  // when it is over the limit or the client waits for a go-ahead, left unread and the
  // connection closed after the answer.
  void on_header(error_code ec) {
    if (ec) return refuse_unparsable(ec);
    busy_ = true;
    auto& head = parser_->get();
    // HTTP/2's connection preface ("PRI * HTTP/2.0") and any other version get no answer.
    if (head.version() != 10 && head.version() != 11) return close();
    if (!plain_or_chunked(head)) return refuse_bare(501);
    keep_alive_ = head.keep_alive();
    take_head();
    if (parser_->is_done()) return dispatch(false);
    const bool wanted = core_->wants_body(request_);
    auto length = parser_->content_length();
    if (length && *length > MAX_BODY_BYTES) {
      keep_alive_ = false;
      return dispatch(wanted);
    }
    auto expect = head.find(http::field::expect);
    const bool awaits_continue =
        expect != head.end() && beast::iequals(expect->value(), "100-continue");
    if (!wanted) {
      if (awaits_continue) {
        keep_alive_ = false;
      } else {
        body_sink_.emplace(std::move(*parser_));
        body_sink_->body_limit(MAX_BODY_BYTES);
      }
      return dispatch(false);
    }
    parser_->body_limit(MAX_BODY_BYTES);
    if (awaits_continue) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      return write_then(net::buffer(kContinue), &Session::read_body);
    }
    read_body();
  }

  void read_body() {
    stream_.expires_after(kReadTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](error_code ec, std::size_t) {
                       if (ec == http::error::body_limit) return self->dispatch(true);
                       if (ec) return self->refuse_unparsable(ec);
                       self->request_.body = std::move(self->parser_->get().body());
                       self->dispatch(false);
                     });
  }

  // After the answer: reads the body nobody looked at without keeping it, so the connection
  // can take the next request; past the limit the rest stays unread and the connection ends.
  void discard_body() {
    reading_ = true;
    stream_.expires_after(kReadTimeout);
    http::async_read(stream_, buffer_, *body_sink_,
                     [self = shared_from_this()](error_code ec, std::size_t) {
                       self->body_sink_.reset();
                       if (ec == http::error::body_limit) return self->linger();
                       if (ec) return self->close();
                       self->read_next();
                     });
  }

  // A request the parser refused: a bare answer and the end of the connection; a closed or
  // timed-out connection just ends.
  void refuse_unparsable(error_code ec) {
    if (ec == http::error::end_of_stream || ec == net::error::eof || ec == beast::error::timeout ||
        ec == net::error::operation_aborted || ec == net::error::connection_reset || closed_) {
      return close();
    }
    // HTTP/2's connection preface is not HTTP/1.x: no answer at all.
    std::string_view seen(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    if (seen.starts_with("PRI * HTTP/2")) return close();
    refuse_bare(ec == http::error::header_limit ? 431 : 400);
  }

  // An answer without headers or body, after which the connection ends: for requests whose
  // framing this server cannot follow.
  void refuse_bare(unsigned status) {
    busy_ = true;
    reading_ = false;
    keep_alive_ = false;
    head_text_ = "HTTP/1.1 " + std::to_string(status) + " " +
                 std::string(http::obsolete_reason(static_cast<http::status>(status))) +
                 "\r\ncontent-length: 0\r\nconnection: close\r\n\r\n";
    stream_.expires_after(kWriteTimeout);
    net::async_write(stream_, net::buffer(head_text_),
                     [self = shared_from_this()](error_code, std::size_t) { self->linger(); });
  }

  // The request as the handler sees it, from the head; the body comes later, if read at all.
  void take_head() {
    auto& head = parser_->get();
    request_ = HttpRequest{};
    request_.method = std::string(head.method_string());
    request_.headers.reserve(8);
    for (const auto& field : head) {
      std::string name(field.name_string());
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      request_.headers.push_back({std::move(name), std::string(field.value())});
    }
    set_request_target(request_, head.target());
    request_.client_gone = client_gone_;
    head_only_ = head.method() == http::verb::head;
  }

  void dispatch(bool body_over_limit) {
    reading_ = false;
    // The unread rest of an oversized body makes the connection unusable for another request.
    if (body_over_limit) keep_alive_ = false;
    HttpRequest request = std::move(request_);
    parser_.reset();
    stream_.expires_never();
    awaiting_ = true;
    std::weak_ptr<Session> weak = weak_from_this();
    auto self = shared_from_this();
    Respond respond = [self](HttpResponse response) {
      net::post(self->stream_.get_executor(), [self, response = std::move(response)]() mutable {
        self->write_response(std::move(response));
      });
    };
    try {
      core_->handler(std::move(request), body_over_limit, std::move(respond));
    } catch (...) {
      HttpResponse failed;
      failed.status = 500;
      write_response(std::move(failed));
    }
  }

  void write_response(HttpResponse response) {
    if (!awaiting_ || closed_) return;
    awaiting_ = false;
    if (draining_) keep_alive_ = false;
    response_ = std::move(response);
    body_stream_ = response_.stream;
    std::string_view body =
        response_.static_body.empty() ? std::string_view(response_.body) : response_.static_body;
    head_text_.clear();
    head_text_ += "HTTP/1.1 ";
    head_text_ += std::to_string(response_.status);
    head_text_ += ' ';
    head_text_ += http::obsolete_reason(static_cast<http::status>(response_.status));
    head_text_ += "\r\n";
    for (const Header& h : response_.headers) {
      if (beast::iequals(h.name, "content-length") || beast::iequals(h.name, "connection") ||
          beast::iequals(h.name, "transfer-encoding")) {
        continue;
      }
      head_text_ += h.name;
      head_text_ += ": ";
      head_text_ += h.value;
      head_text_ += "\r\n";
    }
    if (body_stream_) {
      head_text_ += "transfer-encoding: chunked\r\n";
    } else {
      head_text_ += "content-length: ";
      head_text_ += std::to_string(body.size());
      head_text_ += "\r\n";
    }
    if (!keep_alive_) head_text_ += "connection: close\r\n";
    head_text_ += "\r\n";

    if (body_stream_ && head_only_) {
      body_stream_->cancel();
      body_stream_.reset();
    }
    const net::const_buffer payload =
        head_only_ || body_stream_ ? net::const_buffer() : net::buffer(body);
    const std::array<net::const_buffer, 2> buffers{net::buffer(head_text_), payload};
    write_then(buffers, &Session::after_head);
  }

  // The head is out: a streamed body follows, or the response is done.
  void after_head() {
    if (body_stream_) return start_body();
    finish_response();
  }

  // A streamed body: every chunk the producer has queued goes out in one write (one chunk of
  // the transfer encoding); the next poll comes when that write is done, so the producer fills
  // the channel again while the socket drains. With nothing queued, the producer's wake-up
  // posts the next poll here.
  void start_body() {
    watch_peer();
    pump_body();
  }

  void pump_body() {
    if (closed_ || !body_stream_ || writing_body_) return;
    // The wake-up holds the session: while it waits, no operation of its own may be pending.
    // Closing the session cancels the stream, which drops a wake-up not yet called.
    BodyPoll poll = body_stream_->poll([self = shared_from_this()]() mutable {
      auto executor = self->stream_.get_executor();
      net::post(executor, [self = std::move(self)] { self->pump_body(); });
    });
    switch (poll.state) {
      case BodyPoll::State::kPending:
        return;
      case BodyPoll::State::kFailed:
        return close();  // no final chunk: the client sees an incomplete body
      case BodyPoll::State::kEnd: {
        static const std::string kLastChunk = "0\r\n\r\n";
        body_stream_.reset();
        return write_then(net::buffer(kLastChunk), &Session::finish_response);
      }
      case BodyPoll::State::kChunks:
        break;
    }
    body_chunks_ = std::move(poll.chunks);
    std::size_t total = 0;
    for (const std::string& chunk : body_chunks_) total += chunk.size();
    char size_line[24];
    int n = std::snprintf(size_line, sizeof size_line, "%zx\r\n", total);
    chunk_head_.assign(size_line, static_cast<std::size_t>(n));
    static const std::string kCrlf = "\r\n";
    body_buffers_.clear();
    body_buffers_.push_back(net::buffer(chunk_head_));
    for (const std::string& chunk : body_chunks_) body_buffers_.push_back(net::buffer(chunk));
    body_buffers_.push_back(net::buffer(kCrlf));
    writing_body_ = true;
    stream_.expires_after(kWriteTimeout);
    net::async_write(stream_, body_buffers_,
                     [self = shared_from_this()](error_code ec, std::size_t) {
                       self->writing_body_ = false;
                       if (ec) return self->close();
                       if (self->body_stream_) self->body_stream_->recycle(self->body_chunks_);
                       self->pump_body();
                     });
  }

  // While a body streams, a client that closes its connection is noticed at once, also while
  // no write is pending (a sparse export writing nothing for a long time): its export stops.
  // Bytes the client sends meanwhile (its next request) stay unread in the socket.
  void watch_peer() {
    stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
      if (ec || self->closed_ || !self->body_stream_) return;
      char byte = 0;
      ssize_t n = ::recv(self->stream_.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n == 0) return self->close();  // the client closed its side
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
          return self->watch_peer();
        }
        return self->close();
      }
    });
  }

  void finish_response() {
    response_ = HttpResponse{};
    if (keep_alive_ && !draining_) return body_sink_ ? discard_body() : read_next();
    linger();
  }

  // Ends our side, then reads and drops what the client still sends for a short while, so the
  // answer is not lost to a reset of the unread bytes.
  void linger() {
    if (closed_) return;
    if (draining_) return close();
    busy_ = true;
    lingering_ = true;
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kLingerTime);
    discard_.resize(4096);
    stream_.async_read_some(net::buffer(discard_),
                            [self = shared_from_this()](error_code ec, std::size_t) {
                              if (ec) return self->close();
                              self->linger_more();
                            });
  }

  void linger_more() {
    stream_.async_read_some(net::buffer(discard_),
                            [self = shared_from_this()](error_code ec, std::size_t) {
                              if (ec) return self->close();
                              self->linger_more();
                            });
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    client_gone_->store(true);
    if (body_stream_) {
      body_stream_->cancel();
      body_stream_.reset();
    }
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  std::shared_ptr<HttpServer::Core> core_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::request_parser<DiscardBody>> body_sink_;  // a body dropped unread
  HttpRequest request_;  // the request whose head has arrived, until it is dispatched
  std::shared_ptr<std::atomic<bool>> client_gone_ = std::make_shared<std::atomic<bool>>(false);
  HttpResponse response_;
  std::shared_ptr<BodyStream> body_stream_;
  std::string head_text_, chunk_head_;
  std::vector<std::string> body_chunks_;  // being written
  std::vector<net::const_buffer> body_buffers_;
  std::vector<char> discard_;
  bool busy_ = false;       // a request is being read past its head, handled or answered
  bool reading_ = false;    // a request has not fully arrived (its head or its body)
  bool lingering_ = false;  // the last answer is out; unread bytes are being dropped
  bool awaiting_ = false;   // the handler has not answered yet
  bool keep_alive_ = true;
  bool head_only_ = false;  // the request is HEAD: headers only
  bool draining_ = false;
  bool closed_ = false;
  bool writing_body_ = false;
};

bool transient_accept_error(const error_code& ec) {
  return ec == net::error::connection_aborted || ec == net::error::connection_reset ||
         ec == net::error::connection_refused;
}

}  // namespace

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
  socket.set_option(tcp::no_delay(true), ignored);
  try {
    auto session = std::make_shared<Session>(std::move(socket), shared_from_this());
    add_session(session);
    session->start();
  } catch (...) {
    // Out of memory for one connection: it is dropped, the server goes on.
  }
  accept_next();
}

void HttpServer::Core::add_session(const std::shared_ptr<Session>& session) {
  std::lock_guard lock(mutex);
  sessions.emplace(session.get(), session);
  if (shutting_down) session->drain();
}

void HttpServer::Core::remove_session(Session* session) {
  {
    std::lock_guard lock(mutex);
    sessions.erase(session);
  }
  changed.notify_all();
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

// On an I/O worker: new connections are refused from here on.
void HttpServer::Core::begin_shutdown() {
  {
    std::lock_guard lock(mutex);
    shutting_down = true;
  }
  error_code ignored;
  acceptor.close(ignored);
  accept_retry.cancel();
  // A second Ctrl+C while connections drain gets the system's default handling.
  signals.clear(ignored);
  signals.cancel(ignored);
  request_stop();
}

void HttpServer::Core::drain_sessions() {
  for (auto& session : live_sessions()) session->drain();
}

// The body of "kesa-web-main".
void HttpServer::Core::serve() {
  name_thread("kesa-web-main");
  auto work = net::make_work_guard(ioc);
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < kIoWorkers; ++i) {
    workers.emplace_back([this] {
      name_thread("kesa-web");
      for (;;) {
        try {
          ioc.run();
          return;
        } catch (...) {
          // A handler that threw: the worker goes on serving.
        }
      }
    });
  }
  signals.async_wait([self = shared_from_this()](error_code ec, int) {
    if (!ec) self->begin_shutdown();
  });
  net::post(ioc, [self = shared_from_this()] { self->accept_next(); });

  std::unique_lock lock(mutex);
  changed.wait(lock, [&] { return stop_requested; });
  // From here a connection still being accepted is dropped, and a session added drains itself.
  shutting_down = true;
  lock.unlock();
  net::post(ioc, [self = shared_from_this()] { self->begin_shutdown(); });
  // Answers in progress, downloads included, are completed however long they take; each write
  // is still bounded by the write time-out, so a client that stops reading is dropped.
  drain_sessions();
  lock.lock();
  changed.wait(lock, [&] { return sessions.empty(); });
  lock.unlock();
  work.reset();
  ioc.stop();
  for (std::thread& t : workers) t.join();
  pool->shutdown();
  release_handlers();
}

// After the workers and the pool have stopped: closes what is still open and runs the handlers
// left in the queue (each ends at once on a closed socket), so that none of them keeps a
// connection or this core alive after the server thread.
void HttpServer::Core::release_handlers() {
  error_code ignored;
  acceptor.close(ignored);
  signals.cancel(ignored);
  accept_retry.cancel();
  for (auto& session : live_sessions()) session->close_now();
  ioc.restart();
  for (int round = 0; round < 64 && ioc.poll() > 0; ++round) {
    for (auto& session : live_sessions()) session->close_now();
  }
}

HttpServer::HttpServer(std::shared_ptr<Core> core) : core_(std::move(core)) {}

std::expected<std::unique_ptr<HttpServer>, std::string> HttpServer::bind(std::uint16_t port) {
  std::shared_ptr<Core> core;
  try {
    core = std::make_shared<Core>();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  error_code ec;
  // Ctrl+C, SIGTERM and SIGHUP (the terminal closed) stop the server alike; one the process
  // was started with ignored (nohup) stays ignored.
  for (int sig : lifecycle::ending_signals()) {
    if (!ec) core->signals.add(sig, ec);
  }
  if (ec) return std::unexpected(ec.message());

  tcp::endpoint endpoint(net::ip::address_v4::loopback(), port);
  core->acceptor.open(endpoint.protocol(), ec);
  if (!ec) set_cloexec(core->acceptor.native_handle());
  if (!ec) core->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) core->acceptor.bind(endpoint, ec);
  if (!ec) core->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(ec.message());
  tcp::endpoint local = core->acceptor.local_endpoint(ec);
  if (ec) return std::unexpected(ec.message());
  core->port = local.port();
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(core)));
}

HttpServer::~HttpServer() {
  stop();
  (void)wait();
}

std::uint16_t HttpServer::port() const { return core_->port; }

std::shared_ptr<BlockingPool> HttpServer::pool() const { return core_->pool; }

std::expected<void, std::string> HttpServer::start(RequestHandler handler, BodyWanted wants_body) {
  core_->handler = std::move(handler);
  core_->wants_body = std::move(wants_body);
  try {
    core_->thread.emplace([core = core_] {
      std::expected<void, std::string> result;
      try {
        core->serve();
      } catch (...) {
        result = std::unexpected(std::string("server thread panicked"));
      }
      std::lock_guard lock(core->mutex);
      core->result = std::move(result);
    });
  } catch (const std::system_error& e) {
    return std::unexpected(e.code().message());
  }
  return {};
}

void HttpServer::stop() { core_->request_stop(); }

std::expected<void, std::string> HttpServer::wait() {
  if (!core_->thread) return {};
  if (core_->thread->joinable()) core_->thread->join();
  std::lock_guard lock(core_->mutex);
  return core_->result.value_or(std::expected<void, std::string>{});
}

}  // namespace kesa::web
