#include "web/server_session.hpp"

#include <sys/socket.h>

#include <array>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "web/http_framing.hpp"
#include "web/request_json.hpp"
#include "web/session_phase.hpp"

namespace kesa::web {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;
using enum SessionPhase;

constexpr std::uint32_t kHeaderLimit = 16 * 1024;
// A request must arrive within this (a client that connects and says nothing, or stops
// half-way, is closed); an idle keep-alive connection is closed after it too.
constexpr auto kReadTimeout = std::chrono::seconds(15);
constexpr auto kWriteTimeout = std::chrono::seconds(30);
// After a "connection: close" answer: how long unread request bytes are drained, so the
// client reads the answer instead of a reset.
constexpr auto kLingerTime = std::chrono::seconds(2);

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

class HttpSession final : public Session, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, std::shared_ptr<SessionHost> host)
      : stream_(std::move(socket)), host_(std::move(host)) {}
  ~HttpSession() override { host_->session_ended(this); }

  void start() override {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_head(); });
  }

  void drain() override {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      if (self->state_.drain()) self->close();
    });
  }

  void close_now() override { close(); }

 private:
  // Every move goes through the table; a move it refuses is a fault of this class, and the
  // connection ends rather than hang in a phase nothing leaves.
  // Answers false when the connection closed meanwhile: a read or write may complete with
  // success after a close (a drain) was queued before its handler ran; it then goes no further.
  bool enter(SessionPhase to) {
    if (state_.phase() == kClosed) return false;
    const bool allowed = state_.enter(to);
    assert(allowed && "session phase move not in the table");
    if (!allowed) close();
    return allowed;
  }

  // Writes `buffers` (kept alive by the caller until the write ends) within the write time-out;
  // a failure closes the connection, success goes on with `then`.
  template <class Buffers>
  void write_then(const Buffers& buffers, void (HttpSession::*then)()) {
    stream_.expires_after(kWriteTimeout);
    net::async_write(stream_, buffers,
                     [self = shared_from_this(), then](error_code ec, std::size_t) {
                       if (ec) return self->close();
                       ((*self).*then)();
                     });
  }

  void read_next() {
    if (state_.draining()) return close();
    if (enter(kReadingHead)) read_head();
  }

  void read_head() {
    if (state_.phase() != kReadingHead) return;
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
    if (state_.phase() == kClosed) return;
    auto& head = parser_->get();
    // HTTP/2's connection preface ("PRI * HTTP/2.0") and any other version get no answer.
    if (head.version() != 10 && head.version() != 11) return close();
    take_head();
    if (!plain_or_chunked(request_.headers)) return refuse_bare(501);
    state_.set_keep_alive(head.keep_alive());
    if (parser_->is_done()) return dispatch(false);
    const bool wanted = host_->wants_body(request_);
    auto length = parser_->content_length();
    if (length && *length > MAX_BODY_BYTES) {
      state_.end_after_answer();
      return dispatch(wanted);
    }
    auto expect = head.find(http::field::expect);
    const bool awaits_continue =
        expect != head.end() && beast::iequals(expect->value(), "100-continue");
    if (!wanted) {
      if (awaits_continue) {
        state_.end_after_answer();
      } else {
        body_sink_.emplace(std::move(*parser_));
        body_sink_->body_limit(MAX_BODY_BYTES);
      }
      return dispatch(false);
    }
    parser_->body_limit(MAX_BODY_BYTES);
    if (!enter(kReadingBody)) return;
    if (awaits_continue) return write_then(net::buffer(kContinueHead), &HttpSession::read_body);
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
    if (!enter(kReadingBody)) return;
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
        ec == net::error::operation_aborted || ec == net::error::connection_reset ||
        state_.phase() == kClosed) {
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
    if (!enter(kWriting)) return;
    state_.end_after_answer();
    HttpResponse bare;
    bare.status = status;
    head_text_ = response_head(bare, false);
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
    // The unread rest of an oversized body makes the connection unusable for another request.
    if (body_over_limit) state_.end_after_answer();
    if (!enter(kHandling)) return;
    HttpRequest request = std::move(request_);
    parser_.reset();
    stream_.expires_never();
    auto self = shared_from_this();
    Respond respond = [self](HttpResponse response) {
      net::post(self->stream_.get_executor(), [self, response = std::move(response)]() mutable {
        self->write_response(std::move(response));
      });
    };
    try {
      host_->handle(std::move(request), body_over_limit, std::move(respond));
    } catch (...) {
      HttpResponse failed;
      failed.status = 500;
      write_response(std::move(failed));
    }
  }

  // The handler's answer; only the first one counts, and none once the connection closed.
  void write_response(HttpResponse response) {
    if (state_.phase() != kHandling || !enter(kWriting)) return;
    response_ = std::move(response);
    body_stream_ = response_.stream;
    head_text_ = response_head(response_, state_.keep_alive());
    if (body_stream_ && head_only_) {
      body_stream_->cancel();
      body_stream_.reset();
    }
    const net::const_buffer payload =
        head_only_ || body_stream_ ? net::const_buffer() : net::buffer(whole_body(response_));
    const std::array<net::const_buffer, 2> buffers{net::buffer(head_text_), payload};
    write_then(buffers, &HttpSession::after_head);
  }

  // The head is out: a streamed body follows, or the response is done.
  void after_head() {
    if (!body_stream_) return finish_response();
    if (!enter(kStreaming)) return;
    watch_peer();
    pump_body();
  }

  // A streamed body: every chunk the producer has queued goes out in one write (one chunk of
  // the transfer encoding); the next poll comes when that write is done, so the producer fills
  // the channel again while the socket drains. With nothing queued, the producer's wake-up
  // posts the next poll here.
  void pump_body() {
    if (state_.phase() != kStreaming || !body_stream_) return;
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
      case BodyPoll::State::kEnd:
        body_stream_.reset();
        if (!enter(kWriting)) return;
        return write_then(net::buffer(kLastChunk), &HttpSession::finish_response);
      case BodyPoll::State::kChunks:
        break;
    }
    body_chunks_ = std::move(poll.chunks);
    std::size_t total = 0;
    for (const std::string& chunk : body_chunks_) total += chunk.size();
    chunk_head_ = chunk_size_line(total);
    body_buffers_.clear();
    body_buffers_.push_back(net::buffer(chunk_head_));
    for (const std::string& chunk : body_chunks_) body_buffers_.push_back(net::buffer(chunk));
    body_buffers_.push_back(net::buffer(kChunkEnd));
    if (!enter(kWriting)) return;
    write_then(body_buffers_, &HttpSession::chunk_written);
  }

  void chunk_written() {
    if (!enter(kStreaming)) return;
    if (body_stream_) body_stream_->recycle(body_chunks_);
    pump_body();
  }

  // While a body streams, a client that closes its connection is noticed at once, also while
  // no write is pending (a sparse export writing nothing for a long time): its export stops.
  // Bytes the client sends meanwhile (its next request) stay unread in the socket.
  void watch_peer() {
    stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
      if (ec || self->state_.phase() == kClosed || !self->body_stream_) return;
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
    switch (state_.after_answer(body_sink_.has_value())) {
      case kReadingHead:
        return read_next();
      case kReadingBody:
        return discard_body();
      default:
        return linger();
    }
  }

  // Ends our side, then reads and drops what the client still sends for a short while, so the
  // answer is not lost to a reset of the unread bytes.
  void linger() {
    if (state_.phase() == kClosed) return;
    if (state_.draining()) return close();
    if (!enter(kLingering)) return;
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kLingerTime);
    discard_.resize(4096);
    linger_more();
  }

  void linger_more() {
    stream_.async_read_some(net::buffer(discard_),
                            [self = shared_from_this()](error_code ec, std::size_t) {
                              if (ec) return self->close();
                              self->linger_more();
                            });
  }

  void close() {
    if (state_.phase() == kClosed) return;
    enter(kClosed);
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
  std::shared_ptr<SessionHost> host_;
  SessionState state_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::request_parser<DiscardBody>> body_sink_;  // a body dropped unread
  HttpRequest request_;     // the request whose head has arrived, until it is dispatched
  bool head_only_ = false;  // that request is HEAD: its answer goes out without the body
  std::shared_ptr<std::atomic<bool>> client_gone_ = std::make_shared<std::atomic<bool>>(false);
  HttpResponse response_;
  std::shared_ptr<BodyStream> body_stream_;
  std::string head_text_, chunk_head_;
  std::vector<std::string> body_chunks_;  // being written
  std::vector<net::const_buffer> body_buffers_;
  std::vector<char> discard_;
};

}  // namespace

std::shared_ptr<Session> Session::open(tcp::socket socket, std::shared_ptr<SessionHost> host) {
  return std::make_shared<HttpSession>(std::move(socket), std::move(host));
}

}  // namespace kesa::web
