// The reading half of a session: the request's head, the body the handler decodes or the one
// dropped after the answer, what cannot be parsed, and the hand-over to the host. The answering
// half is server_session_answer.cpp.
#include <algorithm>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cctype>
#include <limits>
#include <optional>

#include "web/http/http_framing.hpp"
#include "web/http/request_body.hpp"
#include "web/http/server_session_impl.hpp"

namespace kesa::web {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using enum SessionPhase;

constexpr std::uint32_t kHeaderLimit = 16 * 1024;
// What a connection may hold of a request that is not parsed yet. The parser needs a whole
// line before it takes it: a chunk's size line with its extensions, the trailer section, or a
// head (its request line and its fields each up to the header limit) must fit, and a client
// that sends more without ending the line gets the buffer's overflow instead of our memory.
constexpr std::size_t kReadBufferLimit = 2 * std::size_t{kHeaderLimit};

// The body of a request that is dropped unread: it is parsed (so that chunked framing is
// followed and the connection stays usable) but nothing of it is kept.
struct DiscardBody {
  struct value_type {};
  struct reader {
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type&) {}
    void init(const boost::optional<std::uint64_t>&, boost::system::error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
      ec = {};
      return net::buffer_size(buffers);
    }
    void finish(boost::system::error_code& ec) { ec = {}; }
  };
};

}  // namespace

struct HttpSession::Parsers {
  beast::flat_buffer buffer{kReadBufferLimit};  // arrived, not parsed yet, across requests
  std::optional<http::request_parser<http::string_body>> request;
  std::optional<http::request_parser<DiscardBody>> dropped_body;  // a body dropped unread
};

std::shared_ptr<Session> Session::open(tcp::socket socket, std::shared_ptr<SessionHost> host) {
  return std::make_shared<HttpSession>(std::move(socket), std::move(host));
}

namespace {

// A moment of the steady clock as `waiting_since_` holds it, never kServing or kLeaving.
std::int64_t clock_count(std::chrono::steady_clock::time_point at) {
  return std::max<std::int64_t>(1, at.time_since_epoch().count());
}

}  // namespace

HttpSession::HttpSession(tcp::socket socket, std::shared_ptr<SessionHost> host)
    : stream_(std::move(socket)),
      host_(std::move(host)),
      parsers_(std::make_unique<Parsers>()),
      waiting_since_(clock_count(std::chrono::steady_clock::now())) {}

HttpSession::~HttpSession() { host_->session_ended(this); }

void HttpSession::start() {
  net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_head(); });
}

void HttpSession::drain() {
  net::post(stream_.get_executor(), [self = shared_from_this()] {
    if (self->state_.drain()) self->close();
  });
}

SessionStanding HttpSession::standing() const {
  const std::int64_t since = waiting_since_.load();
  SessionStanding standing;
  standing.leaving = since == kLeaving;
  standing.passed_guard = passed_guard_.load();
  if (since > 0) {
    standing.waiting_since =
        std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(since));
  }
  return standing;
}

bool HttpSession::evict() {
  std::int64_t since = waiting_since_.load();
  while (since > 0) {
    if (waiting_since_.compare_exchange_weak(since, kLeaving)) {
      // An answer its client does not read is dropped with a reset, which frees what the
      // system still holds of it instead of sending it on to that client.
      net::post(stream_.get_executor(),
                [self = shared_from_this()] { self->close(self->state_.phase() == kWriting); });
      return true;
    }
  }
  return false;
}

// While an answer is written, its client waits from the last bytes that reached it: one that
// reads is not the one waiting longest.
void HttpSession::wrote(std::size_t bytes) {
  if (answer_hold_.holds()) host_->answer_budget().wrote(bytes);
  const std::int64_t now = clock_count(std::chrono::steady_clock::now());
  std::int64_t since = waiting_since_.load();
  while (since > 0 && since < now && !waiting_since_.compare_exchange_weak(since, now)) {
  }
}

std::size_t TransferAllInLargeSteps::operator()(const boost::system::error_code& ec,
                                                std::size_t written) {
  if (ec) return 0;
  if (written > seen) {
    session->wrote(written - seen);
    seen = written;
  }
  return std::size_t{4} << 20;
}

// A read that completes on an evicted connection goes no further: the move out of waiting
// fails here and closes it.
bool HttpSession::note_waiting(bool waiting) {
  const std::int64_t next =
      waiting ? clock_count(std::chrono::steady_clock::now()) : std::int64_t{kServing};
  std::int64_t since = waiting_since_.load();
  while (since != kLeaving) {
    if (waiting_since_.compare_exchange_weak(since, next)) return true;
  }
  return false;
}

void HttpSession::read_next() {
  if (state_.draining()) return close();
  if (enter(kReadingHead)) read_head();
}

void HttpSession::read_head() {
  if (state_.phase() != kReadingHead) return;
  auto& parser = parsers_->request.emplace();
  parser.header_limit(kHeaderLimit);
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  stream_.expires_after(kReadTimeout);
  http::async_read_header(
      stream_, parsers_->buffer, parser,
      [self = shared_from_this()](ErrorCode ec, std::size_t) { self->on_header(ec); });
}

// The head has arrived: the body, if any, is read before the answer only when the handler
// will decode it. Any other body is answered at once and dropped unread after the answer, or,
// when it is over the limit or the client waits for a go-ahead, left unread and the
// connection closed after the answer.
void HttpSession::on_header(ErrorCode ec) {
  if (ec) return refuse_unparsable(ec);
  if (state_.phase() == kClosed) return;
  auto& parser = *parsers_->request;
  auto& head = parser.get();
  // HTTP/2's connection preface ("PRI * HTTP/2.0") and any other version get no answer.
  if (head.version() != 10 && head.version() != 11) return close();
  // Two Hosts name no one server: HTTP/1.1 answers them 400 before anything else looks.
  if (head.count(http::field::host) > 1) return refuse_bare(400);
  take_head();
  if (!plain_or_chunked(request_.headers)) return refuse_bare(501);
  state_.set_keep_alive(head.keep_alive());
  // HTTP/1.0 has no transfer codings: a request that names one was framed in a way not every
  // hop may have shared, so nothing is taken after it.
  if (client_ == ClientVersion::kHttp10 && request_.header("transfer-encoding") != nullptr) {
    state_.end_after_answer();
  }
  if (parser.is_done()) return dispatch(false);
  const bool wanted = host_->wants_body(request_);
  auto length = parser.content_length();
  if (length && *length > MAX_BODY_BYTES) {
    state_.end_after_answer();
    return dispatch(wanted);
  }
  // An HTTP/1.0 client does not wait for a go-ahead, and would not understand one.
  auto expect = head.find(http::field::expect);
  const bool awaits_continue = client_ == ClientVersion::kHttp11 && expect != head.end() &&
                               beast::iequals(expect->value(), "100-continue");
  if (!wanted) {
    if (awaits_continue) {
      state_.end_after_answer();
    } else {
      parsers_->dropped_body.emplace(std::move(parser));
      parsers_->dropped_body->body_limit(MAX_BODY_BYTES);
    }
    return dispatch(false);
  }
  parser.body_limit(MAX_BODY_BYTES);
  if (!enter(kReadingBody)) return;
  if (awaits_continue) return write_then(net::buffer(kContinueHead), &HttpSession::read_body);
  read_body();
}

void HttpSession::read_body() {
  stream_.expires_after(kReadTimeout);
  http::async_read(stream_, parsers_->buffer, *parsers_->request,
                   [self = shared_from_this()](ErrorCode ec, std::size_t) {
                     if (ec == http::error::body_limit) return self->dispatch(true);
                     if (ec) return self->refuse_unparsable(ec);
                     self->request_.body = std::move(self->parsers_->request->get().body());
                     self->dispatch(false);
                   });
}

// After the answer: reads the body nobody looked at without keeping it, so the connection
// can take the next request; past the limit the rest stays unread and the connection ends. A
// body that cannot be parsed leaves nothing that could be the next request: it is refused as one
// would be.
void HttpSession::discard_body() {
  if (!enter(kReadingBody)) return;
  stream_.expires_after(kReadTimeout);
  http::async_read(stream_, parsers_->buffer, *parsers_->dropped_body,
                   [self = shared_from_this()](ErrorCode ec, std::size_t) {
                     self->parsers_->dropped_body.reset();
                     if (ec == http::error::body_limit) return self->linger();
                     if (ec) return self->refuse_unparsable(ec);
                     self->read_next();
                   });
}

bool HttpSession::body_left() const { return parsers_->dropped_body.has_value(); }

// A request the parser refused: a bare answer and the end of the connection; a closed or
// timed-out connection just ends.
void HttpSession::refuse_unparsable(ErrorCode ec) {
  if (ec == http::error::end_of_stream || ec == net::error::eof || ec == beast::error::timeout ||
      ec == net::error::operation_aborted || ec == net::error::connection_reset ||
      state_.phase() == kClosed) {
    return close();
  }
  // HTTP/2's connection preface is not HTTP/1.x: no answer at all.
  const auto& buffer = parsers_->buffer;
  std::string_view seen(static_cast<const char*>(buffer.data().data()), buffer.size());
  if (seen.starts_with("PRI * HTTP/2")) return close();
  refuse_bare(ec == http::error::header_limit ? 431 : 400);
}

// The request as the handler sees it, from the head; the body comes later, if read at all.
void HttpSession::take_head() {
  auto& head = parsers_->request->get();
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
  request_.input_ended = input_ended_;
  head_only_ = head.method() == http::verb::head;
  client_ = head.version() == 10 ? ClientVersion::kHttp10 : ClientVersion::kHttp11;
}

void HttpSession::dispatch(bool body_over_limit) {
  // The unread rest of an oversized body makes the connection unusable for another request.
  if (body_over_limit) state_.end_after_answer();
  // A client whose connection failed (it reset it) after its request is not served: the watch
  // below would tell the request's job only once a pool thread may have begun it. One that only
  // ended its input may still read: it is served, its scans told.
  switch (look_at_peer()) {
    case PeerLook::kGone:
      return close();
    case PeerLook::kEnded:
      input_ended_->store(true);
      break;
    default:
      break;
  }
  if (!enter(kHandling)) return;
  HttpRequest request = std::move(request_);
  parsers_->request.reset();
  stream_.expires_never();
  auto self = shared_from_this();
  Respond respond = [self, head_only = head_only_](HttpResponse response) {
    std::optional<AnswerBudget::Hold> hold =
        hold_answer(*self->host_, response, head_only, *self->client_gone_);
    net::post(self->stream_.get_executor(),
              [self, response = std::move(response), hold = std::move(hold)]() mutable {
                self->write_response(std::move(response), std::move(hold));
              });
  };
  try {
    host_->handle(std::move(request), body_over_limit, std::move(respond));
  } catch (...) {
    HttpResponse failed;
    failed.status = 500;
    write_response(std::move(failed), std::nullopt);
  }
  // Its job may take a while: a client that leaves meanwhile is noticed, and the job told.
  if (state_.phase() == kHandling) watch_peer();
}

}  // namespace kesa::web
