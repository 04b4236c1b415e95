// The session's class, shared by its two files: server_session.cpp reads requests and hands
// them on, server_session_answer.cpp writes the answers, streams bodies, lingers and closes.
// The request parsers stay in the reading file (`Parsers`), so the answering one compiles
// without Beast's HTTP parser. Everything here runs on the socket's strand.
#pragma once

#include <atomic>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "web/http/http_framing.hpp"
#include "web/http/server_session.hpp"
#include "web/http/session_phase.hpp"

namespace kesa::web {

// A request must arrive within this (a client that connects and says nothing, or stops
// half-way, is closed); an idle keep-alive connection is closed after it too.
inline constexpr auto kReadTimeout = std::chrono::seconds(15);
inline constexpr auto kWriteTimeout = std::chrono::seconds(30);
// A write gets the write time-out once per MiB it carries (and at least once), so a large batch
// of a streamed body asks no faster reading of the client than a small one: 1 MiB per 30 s.
inline std::chrono::seconds write_timeout_for(std::size_t bytes) {
  return kWriteTimeout * static_cast<int>(1 + bytes / (std::size_t{1} << 20));
}
// After a "connection: close" answer: how long unread request bytes are drained, so the
// client reads the answer instead of a reset.
inline constexpr auto kLingerTime = std::chrono::seconds(2);

class HttpSession;

// Writes everything, offering the socket up to 4 MiB per system call: Asio's own `transfer_all`
// offers 64 KiB at a time, which costs a streamed body's batch of chunks a system call, a
// time-out timer update and often a reactor wake-up per 64 KiB. Each step that wrote bytes is
// told to the session (`wrote`): its client is reading.
struct TransferAllInLargeSteps {
  HttpSession* session;
  std::size_t seen = 0;
  std::size_t operator()(const boost::system::error_code& ec, std::size_t written);
};

// The answer budget's hold for `response` on its way to a client, taken on the thread that
// answers (waiting for room there unless it is an I/O worker); a response that does not fit
// becomes BUSY, which always fits. None for what the budget does not count: a streamed or
// constant body, an answer to HEAD.
std::optional<AnswerBudget::Hold> hold_answer(SessionHost& host, HttpResponse& response,
                                              bool head_only, const std::atomic<bool>& gone);

class HttpSession final : public Session, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(boost::asio::ip::tcp::socket socket, std::shared_ptr<SessionHost> host);
  ~HttpSession() override;

  void start() override;
  void drain() override;
  void close_now() override { close(); }
  SessionStanding standing() const override;
  bool evict() override;
  // Bytes of the current write reached the socket (on the strand, from the write's steps).
  void wrote(std::size_t bytes);

 private:
  struct Parsers;  // the read buffer and the request parsers (server_session.cpp)
  using ErrorCode = boost::system::error_code;

  // Every move goes through the table; a move it refuses is a fault of this class, and the
  // connection ends rather than hang in a phase nothing leaves. Answers false when the
  // connection closed meanwhile: a read or write may complete with success after a close (a
  // drain) was queued before its handler ran; it then goes no further.
  bool enter(SessionPhase to);
  // Notes whether the connection now waits on its client; false when it was evicted meanwhile.
  bool note_waiting(bool waiting);

  // Writes `buffers` (kept alive by the caller until the write ends) within `timeout`; a
  // failure closes the connection, success goes on with `then`.
  template <class Buffers>
  void write_then(const Buffers& buffers, void (HttpSession::*then)(),
                  std::chrono::seconds timeout = kWriteTimeout) {
    stream_.expires_after(timeout);
    boost::asio::async_write(stream_, buffers, TransferAllInLargeSteps{this},
                             [self = shared_from_this(), then](ErrorCode ec, std::size_t) {
                               if (ec) return self->close();
                               ((*self).*then)();
                             });
  }

  // Reading (server_session.cpp).
  void read_next();
  void read_head();
  void on_header(ErrorCode ec);
  void read_body();
  void discard_body();
  bool body_left() const;  // a body dropped unread is still to be read after the answer
  void refuse_unparsable(ErrorCode ec);
  void take_head();
  void dispatch(bool body_over_limit);

  // Answering (server_session_answer.cpp).
  void refuse_bare(unsigned status);
  void write_response(HttpResponse response, std::optional<AnswerBudget::Hold> hold);
  void after_head();
  void pump_body();
  void chunk_written();
  // kEnded: its end of input (it may still read); kGone: the connection failed (a reset).
  enum class PeerLook { kQuiet, kSending, kEnded, kGone };
  PeerLook look_at_peer();
  void watch_peer();
  void finish_response();
  void linger();
  void linger_more();
  // Ends the connection; with `reset`, so that the client's next read fails instead of finding
  // an orderly end.
  void close(bool reset = false);

  boost::beast::tcp_stream stream_;
  std::shared_ptr<SessionHost> host_;
  SessionState state_;
  std::unique_ptr<Parsers> parsers_;
  HttpRequest request_;     // the request whose head has arrived, until it is dispatched
  bool head_only_ = false;  // that request is HEAD: its answer goes out without the body
  ClientVersion client_ = ClientVersion::kHttp11;  // that request's version
  std::shared_ptr<std::atomic<bool>> client_gone_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> input_ended_ = std::make_shared<std::atomic<bool>>(false);
  HttpResponse response_;           // being written
  AnswerBudget::Hold answer_hold_;  // its whole body's bytes, until written
  std::shared_ptr<BodyStream> body_stream_;
  std::string head_text_, chunk_head_;
  std::vector<std::string> body_chunks_;  // being written
  std::vector<boost::asio::const_buffer> body_buffers_;
  std::vector<char> discard_;
  bool watching_peer_ = false;  // a wait for the client's close is out (`watch_peer`)
  // For `standing` and `evict`, the only members used off the strand: the steady clock's count
  // since the connection waits on its client (kServing while it serves a request, kLeaving
  // once it closes or is evicted).
  static constexpr std::int64_t kServing = 0, kLeaving = -1;
  std::atomic<std::int64_t> waiting_since_;
  std::atomic<bool> passed_guard_{false};  // an answer of it passed the guard
};

}  // namespace kesa::web
