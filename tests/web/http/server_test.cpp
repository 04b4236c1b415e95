// Unit: HttpServer (server_listener, server_runtime, server_session, server_session_answer) in this
// process, with a small handler of the test's own and real connections on 127.0.0.1: keep-alive and
// its end, streamed bodies and HEAD, what an HTTP/1.0 client gets, a handler that throws, the
// graceful stop, bind errors and the server's threads: started and named at the start, each able to
// fail it, all joined again. Browser mode's routes over the same server, through the real binary,
// are in tests/e2e/web_server_test.cpp.
#include "web/http/server.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "core/platform/worker_thread.hpp"
#include "support/http_client.hpp"

namespace kesa::web {
namespace {

using test::HttpConnection;
using test::HttpReply;
using test::HttpRequestSpec;

HttpRequestSpec request(std::string method, std::string target, std::string body = "",
                        std::vector<std::pair<std::string, std::string>> headers = {}) {
  HttpRequestSpec spec;
  spec.method = std::move(method);
  spec.target = std::move(target);
  spec.body = std::move(body);
  spec.headers = std::move(headers);
  return spec;
}

// The threads of this process by name, for the names that begin with "kesa-web".
std::map<std::string, int> web_threads() {
  std::map<std::string, int> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator task("/proc/self/task", ec), end; !ec && task != end;
       task.increment(ec)) {
    std::ifstream comm(task->path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name.starts_with("kesa-web")) ++names[name];
  }
  return names;
}

// Waits (generously: the machine may be loaded) until the server's threads are `expected`; a
// joined thread leaves the task list a moment after its join has returned.
bool web_threads_become(const std::map<std::string, int>& expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (web_threads() != expected) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Hands out the chunks it was made with, one poll's worth at a time, then the end, or a failure
// when it `fails`.
class FixedStream final : public BodyStream {
 public:
  explicit FixedStream(std::deque<std::vector<std::string>> polls, bool fails = false)
      : polls_(std::move(polls)), fails_(fails) {}
  BodyPoll poll(std::function<void()>) override {
    std::lock_guard lock(mutex_);
    BodyPoll poll;
    if (polls_.empty()) {
      poll.state = fails_ ? BodyPoll::State::kFailed : BodyPoll::State::kEnd;
      if (fails_) poll.error = "read error";
    } else {
      poll.state = BodyPoll::State::kChunks;
      poll.chunks = std::move(polls_.front());
      polls_.pop_front();
    }
    return poll;
  }
  void recycle(std::vector<std::string>& chunks) override { chunks.clear(); }
  void cancel() override { cancelled = true; }

  std::atomic<bool> cancelled = false;

 private:
  std::mutex mutex_;
  std::deque<std::vector<std::string>> polls_;
  bool fails_;
};

// A server whose handler answers "/echo" with the method and body, "/stream" with a streamed
// body, "/throw" by throwing, and "/hold" not at all until the test calls `held`.
class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bound = HttpServer::bind(0);
    ASSERT_TRUE(bound.has_value()) << bound.error().message();
    server_ = std::move(*bound);
    auto started = server_->start(
        [this](HttpRequest got, bool, Respond respond) {
          if (got.path == "/throw") throw std::runtime_error("handler failed");
          if (got.path == "/hold") {
            std::lock_guard lock(mutex_);
            held_ = std::move(respond);
            hold_arrived_.set_value();
            return;
          }
          if (got.path == "/stream") {
            HttpResponse response;
            response.stream = stream_;
            return respond(std::move(response));
          }
          respond(text_response(200, got.method + ":" + got.body));
        },
        [](const HttpRequest& head) { return head.method == "POST"; });
    ASSERT_TRUE(started.has_value()) << started.error().message();
  }

  std::uint16_t port() const { return server_->port(); }

  std::unique_ptr<HttpServer> server_;
  std::shared_ptr<FixedStream> stream_ = std::make_shared<FixedStream>(
      std::deque<std::vector<std::string>>{{"ab", "cd"}, {std::string(70000, 'x')}});
  std::mutex mutex_;
  Respond held_;
  std::promise<void> hold_arrived_;
};

TEST_F(HttpServerTest, KeepsTheConnectionUntilTheClientAsksToClose) {
  HttpConnection connection(port());
  ASSERT_TRUE(connection.connected());
  for (const char* body : {"one", "two"}) {
    auto reply = connection.send(request("POST", "/echo", body));
    ASSERT_TRUE(reply.has_value()) << body;
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, std::string("POST:") + body);
    EXPECT_EQ(reply->header("connection"), std::nullopt);
  }
  auto last = connection.send(request("GET", "/echo", "", {{"connection", "close"}}));
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->body, "GET:");
  EXPECT_EQ(last->header("connection"), "close");
  EXPECT_TRUE(connection.wait_closed(5000));
}

TEST_F(HttpServerTest, StreamsChunksAndAnswersHeadWithoutThem) {
  HttpConnection connection(port());
  auto head = connection.send(request("HEAD", "/stream"));
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->header("transfer-encoding"), "chunked");
  EXPECT_EQ(head->body, "");
  EXPECT_TRUE(stream_->cancelled);

  stream_ = std::make_shared<FixedStream>(
      std::deque<std::vector<std::string>>{{"ab", "cd"}, {std::string(70000, 'x')}});
  auto get = connection.send(request("GET", "/stream"));
  ASSERT_TRUE(get.has_value());
  EXPECT_EQ(get->header("transfer-encoding"), "chunked");
  EXPECT_EQ(get->body, "abcd" + std::string(70000, 'x'));
  EXPECT_FALSE(stream_->cancelled);
  // The connection is still usable after the last chunk.
  auto next = connection.send(request("GET", "/echo"));
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->body, "GET:");
}

// A streamed body to an HTTP/1.0 client has no chunks: its bytes run until an orderly close, or,
// when the body fails half-way, until a reset, the one way left to tell the client; to HTTP/1.1
// a failure is a body without its last chunk. Asking to keep the connection alive changes
// nothing for such a body.
TEST_F(HttpServerTest, AStreamedBodyToHttp10EndsAtTheCloseAndAFailureResets) {
  using End = HttpConnection::Rest::End;
  const std::string data = "abcd" + std::string(70000, 'x');
  struct Case {
    const char* name;
    std::string request;
    bool fails;
    std::string bytes;  // all of them, or the start of them where the end is a reset
    End end;
  };
  const Case cases[] = {
      {"HTTP/1.0", "GET /stream HTTP/1.0\r\n\r\n", false,
       "HTTP/1.1 200 OK\r\nconnection: close\r\n\r\n" + data, End::kClosed},
      {"HTTP/1.0, keep-alive asked", "GET /stream HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       false, "HTTP/1.1 200 OK\r\nconnection: close\r\n\r\n" + data, End::kClosed},
      {"HTTP/1.0, failing", "GET /stream HTTP/1.0\r\n\r\n", true,
       "HTTP/1.1 200 OK\r\nconnection: close\r\n\r\n", End::kReset},
      {"HTTP/1.1, failing", "GET /stream HTTP/1.1\r\n\r\n", true,
       "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n4\r\nabcd\r\n11170\r\n" +
           std::string(70000, 'x') + "\r\n",
       End::kClosed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stream_ = std::make_shared<FixedStream>(
        std::deque<std::vector<std::string>>{{"ab", "cd"}, {std::string(70000, 'x')}}, c.fails);
    HttpConnection connection(port());
    ASSERT_TRUE(connection.send_raw(c.request));
    const HttpConnection::Rest rest = connection.read_to_end(10000);
    EXPECT_EQ(rest.end, c.end);
    if (c.end == End::kReset) {
      EXPECT_TRUE(rest.bytes.starts_with(c.bytes)) << rest.bytes.substr(0, 200);
      EXPECT_LE(rest.bytes.size(), c.bytes.size() + data.size());
    } else {
      EXPECT_TRUE(rest.bytes == c.bytes) << rest.bytes.substr(0, 200);
    }
  }
}

// Whole answers to HTTP/1.0 keep the connection open only when the client asked for it, and then
// say so; a request framed with a transfer coding, which HTTP/1.0 does not have, is the
// connection's last; and a client that cannot wait for a go-ahead is not sent one.
TEST_F(HttpServerTest, Http10KeepsAliveOnlyWhenAskedAndGetsNoGoAhead) {
  struct Case {
    const char* name;
    std::string request;
    std::string body;
    std::optional<std::string> connection;  // the answer's header
  };
  const Case cases[] = {
      {"plain", "GET /echo HTTP/1.0\r\n\r\n", "GET:", "close"},
      {"keep-alive asked", "GET /echo HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       "GET:", "keep-alive"},
      {"a chunked body, keep-alive asked",
       "POST /echo HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3\r\none\r\n0\r\n\r\n",
       "POST:one", "close"},
      {"a go-ahead expected",
       "POST /echo HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 3\r\n"
       "Expect: 100-continue\r\n\r\none",
       "POST:one", "keep-alive"},
      {"HTTP/1.1 as before", "GET /echo HTTP/1.1\r\n\r\n", "GET:", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpConnection connection(port());
    ASSERT_TRUE(connection.send_raw(c.request));
    auto reply = connection.read_reply(false, 10000);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 200);  // not an interim answer
    EXPECT_EQ(reply->body, c.body);
    EXPECT_EQ(reply->header("connection"), c.connection);
    if (c.connection == "close") {
      EXPECT_TRUE(connection.wait_closed(5000));
      continue;
    }
    auto next = connection.send(request("GET", "/echo"));
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->body, "GET:");
  }
}

TEST_F(HttpServerTest, AHandlerThatThrowsGivesA500AndTheConnectionGoesOn) {
  HttpConnection connection(port());
  auto failed = connection.send(request("GET", "/throw"));
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->status, 500);
  EXPECT_EQ(failed->body, "");
  auto next = connection.send(request("GET", "/echo"));
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->status, 200);
}

// The stop closes an idle connection at once, lets the request being handled have its answer,
// marked as the last, and then the server thread ends.
TEST_F(HttpServerTest, StopFinishesTheAnswerInProgressAndClosesIdleConnections) {
  HttpConnection busy(port());
  HttpConnection idle(port());
  ASSERT_TRUE(idle.send(request("GET", "/echo")).has_value());
  ASSERT_TRUE(busy.send_raw(busy.format(request("GET", "/hold"))));
  ASSERT_EQ(hold_arrived_.get_future().wait_for(std::chrono::seconds(10)),
            std::future_status::ready);

  server_->stop();
  EXPECT_TRUE(idle.wait_closed(5000));
  Respond respond;
  {
    std::lock_guard lock(mutex_);
    respond = std::move(held_);  // the answer given, nothing here holds the connection
  }
  respond(text_response(200, "late"));
  respond = nullptr;
  auto reply = busy.read_reply(false, 10000);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->body, "late");
  EXPECT_EQ(reply->header("connection"), "close");
  EXPECT_TRUE(server_->wait().has_value());
  EXPECT_TRUE(busy.wait_closed(5000));
}

// The server thread, two I/O workers and eight pool threads run under their names from the
// start, the pool runs its jobs on its own threads, and the stop joins every one of them.
TEST_F(HttpServerTest, ItsThreadsAreNamedAndAllEndWithTheStop) {
  ASSERT_TRUE(web_threads_become({{"kesa-web-main", 1}, {"kesa-web", 10}})) << web_threads().size();
  std::promise<std::string> ran_on;
  server_->pool()->post([&] {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    ran_on.set_value(name);
  });
  auto job_thread = ran_on.get_future();
  ASSERT_EQ(job_thread.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(job_thread.get(), "kesa-web");

  server_->stop();
  EXPECT_TRUE(server_->wait().has_value());
  EXPECT_TRUE(web_threads_become({}));
  server_.reset();
}

// Whichever thread of the server cannot start (the starts go: eight pool threads, two I/O
// workers, the server thread), the start fails with the system's text and the threads that
// did start are stopped and joined.
TEST(HttpServer, AThreadThatCannotStartFailsTheStartAndTheOthersEnd) {
  const std::pair<int, const char*> cases[] = {
      {0, "the first pool thread"},
      {7, "the last pool thread"},
      {8, "an I/O worker"},
      {10, "the server thread"},
  };
  for (const auto& [starts_before, which] : cases) {
    SCOPED_TRACE(which);
    auto bound = HttpServer::bind(0);
    ASSERT_TRUE(bound.has_value()) << bound.error().message();
    bool handled = false;
    testing::fail_thread_starts(1, EAGAIN, starts_before);
    auto started = (*bound)->start([&](HttpRequest, bool, Respond) { handled = true; },
                                   [](const HttpRequest&) { return false; });
    testing::fail_thread_starts(0, 0);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().kind, ServerError::Kind::kThread);
    EXPECT_EQ(started.error().message(), "Resource temporarily unavailable");
    EXPECT_TRUE(web_threads_become({}));
    EXPECT_TRUE((*bound)->wait().has_value());
    bound->reset();
    EXPECT_FALSE(handled);
  }
}

TEST(HttpServer, APortInUseIsABindErrorWithTheSystemsText) {
  auto first = HttpServer::bind(0);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  auto second = HttpServer::bind((*first)->port());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind, ServerError::Kind::kBind);
  EXPECT_EQ(second.error().message(), "Address already in use");
  EXPECT_EQ(ServerError::panicked().message(), "server thread panicked");
}

}  // namespace
}  // namespace kesa::web
