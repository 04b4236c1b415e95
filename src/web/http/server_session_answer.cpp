// The answering half of a session: heads and whole bodies, streamed bodies chunk by chunk,
// bare refusals, what follows an answer, lingering and the close. The reading half is
// server_session.cpp.
#include <sys/socket.h>

#include <array>
#include <boost/asio/post.hpp>
#include <cassert>
#include <cerrno>

#include "web/http/api_error.hpp"
#include "web/http/http_framing.hpp"
#include "web/http/server_session_impl.hpp"

namespace kesa::web {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using enum SessionPhase;

bool HttpSession::enter(SessionPhase to) {
  if (state_.phase() == kClosed) return false;
  if (to == kClosed) {
    waiting_since_.store(kLeaving);
  } else if (!note_waiting(counts_as_waiting(to))) {
    close();
    return false;
  }
  const bool allowed = state_.enter(to);
  assert(allowed && "session phase move not in the table");
  if (!allowed) close();
  return allowed;
}

// An answer without headers or body, after which the connection ends: for requests whose
// framing this server cannot follow.
void HttpSession::refuse_bare(unsigned status) {
  if (!enter(kWriting)) return;
  state_.end_after_answer();
  HttpResponse bare;
  bare.status = status;
  head_text_ = response_head(bare, false);
  stream_.expires_after(kWriteTimeout);
  net::async_write(stream_, net::buffer(head_text_),
                   [self = shared_from_this()](ErrorCode, std::size_t) { self->linger(); });
}

namespace {

// The answer in place of one whose body does not fit in the answer budget: BUSY, with the
// headers the answer had on its way out (the security headers) but its content type.
HttpResponse busy_answer(const HttpResponse& refused) {
  HttpResponse busy = error_response(answers_busy());
  std::string type = *busy.header("content-type");
  busy.headers = refused.headers;
  busy.set_header("content-type", std::move(type));
  return busy;
}

}  // namespace

std::optional<AnswerBudget::Hold> hold_answer(SessionHost& host, HttpResponse& response,
                                              bool head_only, const std::atomic<bool>& gone) {
  if (response.stream || head_only || !response.static_body.empty()) return std::nullopt;
  AnswerBudget& budget = host.answer_budget();
  const std::size_t bytes = response.body.size();
  std::optional<AnswerBudget::Hold> hold =
      host.on_io_worker() ? budget.take(bytes) : budget.take_waiting(bytes, gone);
  if (hold) return hold;
  response = busy_answer(response);
  // Small enough to go whatever is held.
  return budget.take(response.body.size());
}

// The handler's answer with its hold in the answer budget (`hold_answer`), kept until the body is
// written; only the first one counts, and none once the connection closed. A connection whose
// answer passed the guard is its client's who holds the token from then on.
void HttpSession::write_response(HttpResponse response, std::optional<AnswerBudget::Hold> hold) {
  if (state_.phase() != kHandling || !enter(kWriting)) return;
  if (host_->stopping()) (void)state_.drain();
  response_ = std::move(response);
  if (response_.passed_guard) passed_guard_.store(true);
  if (hold) answer_hold_ = std::move(*hold);
  body_stream_ = response_.stream;
  // A body that runs until the close is the connection's last.
  if (body_stream_ && !chunked_stream(client_)) state_.end_after_answer();
  head_text_ = response_head(response_, state_.keep_alive(), client_);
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
void HttpSession::after_head() {
  if (!body_stream_) return finish_response();
  if (!enter(kStreaming)) return;
  watch_peer();
  pump_body();
}

// A streamed body: every chunk the producer has queued goes out in one write (one chunk of
// the transfer encoding, or plain data until the close for HTTP/1.0); the next poll comes when
// that write is done, so the producer fills the channel again while the socket drains. With
// nothing queued, the producer's wake-up posts the next poll here.
void HttpSession::pump_body() {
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
      // No final chunk: the client sees an incomplete body. Where the close itself ends the
      // body, only a reset in place of the orderly close tells it so.
      return close(!chunked_stream(client_));
    case BodyPoll::State::kEnd:
      body_stream_.reset();
      if (!enter(kWriting)) return;
      return write_then(net::buffer(stream_end(client_)), &HttpSession::finish_response);
    case BodyPoll::State::kChunks:
      break;
  }
  body_chunks_ = std::move(poll.chunks);
  std::size_t total = 0;
  for (const std::string& chunk : body_chunks_) total += chunk.size();
  chunk_head_ = stream_batch_head(client_, total);
  body_buffers_.clear();
  body_buffers_.push_back(net::buffer(chunk_head_));
  for (const std::string& chunk : body_chunks_) body_buffers_.push_back(net::buffer(chunk));
  body_buffers_.push_back(net::buffer(stream_batch_tail(client_)));
  if (!enter(kWriting)) return;
  write_then(body_buffers_, &HttpSession::chunk_written, write_timeout_for(total));
}

void HttpSession::chunk_written() {
  if (!enter(kStreaming)) return;
  if (body_stream_) body_stream_->recycle(body_chunks_);
  pump_body();
}

// What a look at the socket, reading nothing, tells of the client: nothing yet, bytes of its next
// request, its end of input (it may still read: a half-close looks the same as a close), or that
// the connection failed (a reset).
HttpSession::PeerLook HttpSession::look_at_peer() {
  char byte = 0;
  for (;;) {
    const ssize_t n = ::recv(stream_.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return PeerLook::kSending;
    if (n == 0) return PeerLook::kEnded;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? PeerLook::kQuiet : PeerLook::kGone;
  }
}

// While a request is handled or its body streams, what the client does is noticed at once, also
// while no write is pending (a sparse export writing nothing for a long time). A failed
// connection closes, which tells the request's job (`client_gone`) and stops an export. The
// client's end of input while its request is handled is told to the job (`input_ended`: scans
// answer short) and the answer still goes; while a download streams, it ends the download as a
// close does. Bytes the client sends meanwhile (its next request) stay unread in the socket, and
// the watch ends there. One watch at a time: one left from an earlier request ends at its next
// wake.
void HttpSession::watch_peer() {
  if (watching_peer_) return;
  watching_peer_ = true;
  stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](ErrorCode ec) {
    self->watching_peer_ = false;
    const bool serving = self->state_.phase() == kHandling || self->body_stream_;
    if (ec || self->state_.phase() == kClosed || !serving) return;
    switch (self->look_at_peer()) {
      case PeerLook::kGone:
        return self->close();
      case PeerLook::kEnded:
        if (self->body_stream_) return self->close();
        self->input_ended_->store(true);
        return;
      case PeerLook::kQuiet:
        return self->watch_peer();
      case PeerLook::kSending:
        return;
    }
  });
}

void HttpSession::finish_response() {
  response_ = HttpResponse{};
  answer_hold_.release();
  switch (state_.after_answer(body_left())) {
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
void HttpSession::linger() {
  if (state_.phase() == kClosed) return;
  if (state_.draining()) return close();
  if (!enter(kLingering)) return;
  ErrorCode ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream_.expires_after(kLingerTime);
  discard_.resize(4096);
  linger_more();
}

void HttpSession::linger_more() {
  stream_.async_read_some(net::buffer(discard_),
                          [self = shared_from_this()](ErrorCode ec, std::size_t) {
                            if (ec) return self->close();
                            self->linger_more();
                          });
}

void HttpSession::close(bool reset) {
  if (state_.phase() == kClosed) return;
  enter(kClosed);
  client_gone_->store(true);
  input_ended_->store(true);
  if (body_stream_) {
    body_stream_->cancel();
    body_stream_.reset();
  }
  ErrorCode ignored;
  if (reset) {
    // No orderly end first: closed with a zero linger time, the socket sends a reset.
    stream_.socket().set_option(net::socket_base::linger(true, 0), ignored);
  } else {
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  }
  stream_.socket().close(ignored);
}

}  // namespace kesa::web
