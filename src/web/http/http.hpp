// HTTP as the handlers of browser mode see it, without the server library.
//
// The server (the only code that includes Boost.Beast and Boost.Asio) turns each request into
// an `HttpRequest`, routes it, and hands the handler a `Respond` callback. A handler calls it
// exactly once, from any thread: at once for answers made from memory, or from a job of the
// blocking pool for anything that reads the log. Handlers never block an I/O worker.
//
// A response either carries its whole `body`, or a `BodyStream` whose chunks the server sends
// with chunked transfer encoding as they become ready (to an HTTP/1.0 client, which has no
// transfer codings, as plain bytes up to the close): it takes whatever is queued without
// waiting, writes it in one go, and asks again only once that write is done, so a slow reader
// slows the producer instead of filling memory. A stream that fails ends the connection
// without the final empty chunk (or with a reset where the close ends the body), so a client
// never takes a truncated body for a complete one.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kesa::web {

struct Header {
  std::string name;  // lower case in requests; as written in responses
  std::string value;
};

// Set once the client of a request has gone (its connection closed).
using ClientGone = std::shared_ptr<std::atomic<bool>>;

struct HttpRequest {
  std::string method;  // "GET", "HEAD", "POST", ... as received
  std::string path;    // the target up to "?", not percent-decoded
  std::string query;   // after the first "?", not decoded; empty when none
  std::vector<Header> headers;
  std::string body;
  // Path parameters of the matched route, percent-decoded, in route order.
  std::vector<std::string> params;
  // Set by the server when the client's connection has closed (a write failed, the client reset
  // it, the cap or a time-out closed it), also while the request is being handled: its answer can
  // no longer be delivered. A job not begun yet is never run, and long jobs poll it and stop.
  ClientGone client_gone = std::make_shared<std::atomic<bool>>(false);
  // Set when the client's end of input arrives while its request is handled (a client that
  // half-closes after its request still reads its answer; a browser that drops a request does
  // not), and whenever `client_gone` is: scans that may answer short stop on it.
  ClientGone input_ended = std::make_shared<std::atomic<bool>>(false);

  // The first header of that (lower-case) name, or none.
  const std::string* header(std::string_view lower_name) const {
    for (const Header& h : headers) {
      if (h.name == lower_name) return &h.value;
    }
    return nullptr;
  }
};

// What a pull of a `BodyStream` without waiting found.
struct BodyPoll {
  enum class State : std::uint8_t {
    kChunks,   // `chunks` holds every chunk that was ready, in order
    kPending,  // nothing yet: the `wake` given to `poll` will be called
    kEnd,      // the body is complete
    kFailed,   // `error` ends the stream
  };
  State state = State::kPending;
  std::vector<std::string> chunks;  // none empty
  std::string error;
};

// A body produced piece by piece (export downloads) on another thread. `poll` and `recycle`
// are called by one consumer at a time; `cancel` may come from any thread, once the client has
// gone.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  // Takes every chunk ready now, without waiting. On kPending, `wake` is kept and called once,
  // from the producer's thread, when another poll has something to say (a producer that keeps
  // up may gather a few chunks first): it must only hand work on (post it), never call back
  // into the stream.
  virtual BodyPoll poll(std::function<void()> wake) = 0;
  // Chunks the consumer has written, given back so the producer can reuse their memory;
  // leaves `chunks` empty.
  virtual void recycle(std::vector<std::string>& chunks) = 0;
  virtual void cancel() = 0;
};

struct HttpResponse {
  unsigned status = 200;
  std::vector<Header> headers;
  std::string body;
  // Constant data that outlives the server (the embedded page and assets), sent in place of
  // `body` when not empty, so it is never copied per request.
  std::string_view static_body;
  std::shared_ptr<BodyStream> stream;  // when set, `body` and `static_body` are ignored
  // Set by the router on every answer to a request its guard let through: the connection's client
  // holds the session's token, and the cap on connections closes it after those that never did.
  bool passed_guard = false;

  // Replaces every header of that name (compared without case) with one value.
  void set_header(std::string_view name, std::string value);
  const std::string* header(std::string_view name) const;
};

using Respond = std::function<void(HttpResponse)>;

// Fills `request.path` and `request.query` from the request target. The absolute form
// "http://{authority}{path}?{query}" (what a client talking to a proxy sends) gives the same
// path and query as the origin form, and its authority stands in for the Host header, which is
// then ignored: the guard compares it as it would compare the Host.
void set_request_target(HttpRequest& request, std::string_view target);

// Where handlers run their blocking jobs (the server's pool of 8 "kesa-web" threads; tests
// may run jobs inline). `post` never blocks the caller.
class BlockingPool {
 public:
  virtual ~BlockingPool() = default;
  virtual void post(std::function<void()> job) = 0;
};

// A plain-text answer (the framework-level refusals: bad query strings, bodies, paths).
HttpResponse text_response(unsigned status, std::string text);
// 200 "application/json" with the given body.
HttpResponse json_response(std::string body, unsigned status = 200);

}  // namespace kesa::web
