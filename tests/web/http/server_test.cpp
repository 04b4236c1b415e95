// Unit: HttpServer (server_listener, server_session, server_session_answer) in this process,
// with a small handler of the test's own and real connections on 127.0.0.1: keep-alive and its
// end, streamed bodies and HEAD, a handler that throws, the graceful stop and bind errors.
// Browser mode's routes over the same server, through the real binary, are in
// tests/e2e/web_server_test.cpp.
#include "web/http/server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>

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

// Hands out the chunks it was made with in two polls, then the end.
class FixedStream final : public BodyStream {
 public:
  explicit FixedStream(std::deque<std::vector<std::string>> polls) : polls_(std::move(polls)) {}
  BodyPoll poll(std::function<void()>) override {
    std::lock_guard lock(mutex_);
    BodyPoll poll;
    if (polls_.empty()) {
      poll.state = BodyPoll::State::kEnd;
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

TEST(HttpServer, APortInUseIsABindErrorWithTheSystemsText) {
  auto first = HttpServer::bind(0);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  auto second = HttpServer::bind((*first)->port());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind, ServerError::kBind);
  EXPECT_EQ(second.error().message(), "Address already in use");
  EXPECT_EQ(ServerError::panicked().message(), "server thread panicked");
}

}  // namespace
}  // namespace kesa::web
