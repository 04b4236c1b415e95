// Unit: what bounds HttpServer's memory (connection_cap, answer_budget, give_back, and the
// session's part in them), in this process with a handler of the test's own and real
// connections on 127.0.0.1: the cap on connections kept at once, answers held in the budget only
// until they are written, freed memory given back after every pause that is due, and a client
// that ends its input or leaves while its request is handled told to the handler. Browser mode's
// own figures against floods of connections are in tests/e2e/web_memory_test.cpp and
// web_hostile_test.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.hpp"
#include "support/time_scale.hpp"
#include "web/http/server.hpp"

namespace kesa::web {
namespace {

using test::HttpConnection;
using test::HttpRequestSpec;
using Clock = std::chrono::steady_clock;

// Waits up to `bound` (scaled) for `done`; whether it came.
template <class Done>
bool eventually(std::chrono::milliseconds bound, Done done) {
  const auto deadline = Clock::now() + test::scaled(bound);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string get(std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// A server whose handler holds every "/hold" request until the test answers it, answers "/big"
// with `big_bytes` bytes, anything else with "ok", and counts its give-backs.
class LimitedServer {
 public:
  explicit LimitedServer(ServerLimits limits, std::size_t big_bytes = 0) : big_(big_bytes, 'b') {
    limits.give_back = [this] { ++give_backs; };
    auto bound = HttpServer::bind(0, std::move(limits));
    if (!bound) {
      ADD_FAILURE() << bound.error().message();
      return;
    }
    server_ = std::move(*bound);
    auto started = server_->start(
        [this](HttpRequest got, bool, Respond respond) {
          if (got.path == "/big") return respond(text_response(200, big_));
          if (got.path != "/hold") return respond(text_response(200, "ok"));
          std::lock_guard lock(mutex_);
          held_.push_back({std::move(respond), got.client_gone, got.input_ended, got.query});
          arrived_.notify_all();
        },
        [](const HttpRequest&) { return false; });
    if (!started) ADD_FAILURE() << started.error().message();
  }

  // The requests still held are answered, so that the server's stop does not wait for them.
  ~LimitedServer() {
    std::vector<Held> held;
    {
      std::lock_guard lock(mutex_);
      held.swap(held_);
    }
    for (Held& h : held) {
      if (h.respond) h.respond(text_response(200, "end"));
    }
  }
  LimitedServer(const LimitedServer&) = delete;
  LimitedServer& operator=(const LimitedServer&) = delete;

  std::uint16_t port() const { return server_ ? server_->port() : 0; }

  // Waits until `count` requests are held.
  bool held(std::size_t count) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, test::scaled(std::chrono::seconds(20)),
                             [&] { return held_.size() >= count; });
  }
  // Answers the held request `i`, in the order they came.
  void answer(std::size_t i) {
    Respond respond;
    {
      std::lock_guard lock(mutex_);
      respond = std::move(held_.at(i).respond);
    }
    respond(text_response(200, "late"));
  }
  // The query of the held request `i`.
  std::string query(std::size_t i) {
    std::lock_guard lock(mutex_);
    return held_.at(i).query;
  }
  ClientGone gone(std::size_t i) {
    std::lock_guard lock(mutex_);
    return held_.at(i).gone;
  }
  ClientGone ended(std::size_t i) {
    std::lock_guard lock(mutex_);
    return held_.at(i).ended;
  }

  std::atomic<int> give_backs{0};

 private:
  struct Held {
    Respond respond;
    ClientGone gone;
    ClientGone ended;
    std::string query;
  };
  const std::string big_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Held> held_;
  // Last: stopped and joined before what its handler uses goes.
  std::unique_ptr<HttpServer> server_;
};

// With every kept connection serving a request, a new one is refused, however many came
// before; once one of them waits on its client again (its answer written), a new connection
// closes it and is served.
TEST(ServerLimits, AtTheCapANewConnectionIsRefusedUntilOneWaitsOnItsClient) {
  const std::size_t kCap = ServerLimits{}.max_connections;
  ASSERT_EQ(kCap, 128u);
  LimitedServer s(ServerLimits{});
  std::vector<std::unique_ptr<HttpConnection>> serving;
  for (std::size_t i = 0; i < kCap; ++i) {
    serving.push_back(std::make_unique<HttpConnection>(s.port()));
    ASSERT_TRUE(serving.back()->send_raw(get("/hold?" + std::to_string(i)))) << i;
  }
  ASSERT_TRUE(s.held(kCap));

  HttpConnection refused(s.port());
  ASSERT_TRUE(refused.connected());
  (void)refused.send_raw(get("/echo"));
  EXPECT_FALSE(refused.read_reply(false, 10000).has_value()) << "one more than the cap served";
  EXPECT_TRUE(refused.wait_closed(10000));

  s.answer(0);
  const std::size_t answered = std::stoul(s.query(0));
  auto late = serving.at(answered)->read_reply(false, 10000);
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(late->body, "late");
  HttpConnection admitted(s.port());
  auto reply = admitted.send(HttpRequestSpec{});
  ASSERT_TRUE(reply.has_value()) << "a connection waiting on its client makes room";
  EXPECT_EQ(reply->body, "ok");
  EXPECT_TRUE(serving[answered]->wait_closed(10000));
  for (std::size_t i = 0; i < kCap; ++i) {
    if (i == answered) continue;
    EXPECT_FALSE(serving[i]->wait_closed(0)) << "serving a request, " << i;
  }
}

// A connection whose answer its client does not read waits on that client as one that sends no
// request does: with every kept connection so, a new one closes the one waiting longest and is
// served.
TEST(ServerLimits, AConnectionWhoseAnswerIsNotReadMakesRoom) {
  ServerLimits limits;
  limits.max_connections = 4;
  const std::size_t kCap = limits.max_connections;
  // Within the budget together, and more than the sockets of a connection take.
  LimitedServer s(limits, std::size_t{8} << 20);
  std::vector<std::unique_ptr<HttpConnection>> stalled;
  for (std::size_t i = 0; i < kCap; ++i) {
    stalled.push_back(std::make_unique<HttpConnection>(s.port()));
    stalled.back()->pace_reads(1024, 0);
    ASSERT_TRUE(stalled.back()->send_raw(get("/big"))) << i;
    // Its answer has begun, one after the other, and stays unread beyond its head.
    ASSERT_TRUE(stalled.back()->await_head(test::scaled_ms(10000))) << i;
  }

  HttpConnection admitted(s.port());
  auto reply = admitted.send(HttpRequestSpec{});
  ASSERT_TRUE(reply.has_value()) << "refused while every answer waited on its client";
  EXPECT_EQ(reply->body, "ok");
  EXPECT_TRUE(stalled.front()->wait_closed(10000)) << "the longest waiting closes first";
}

// An answer's hold ends once it is written: clients that read their large answers and keep
// their connections open hold nothing, and a later large answer goes.
TEST(ServerLimits, AnAnswerReadByItsClientLeavesTheBudget) {
  ServerLimits limits;
  limits.answer_budget = std::size_t{1} << 20;
  limits.always_answered = 1024;
  constexpr std::size_t kBig = 300 * 1024;  // three fit in the budget, not four
  LimitedServer s(limits, kBig);
  std::vector<std::unique_ptr<HttpConnection>> readers;
  for (int i = 0; i < 6; ++i) {
    readers.push_back(std::make_unique<HttpConnection>(s.port()));
    HttpRequestSpec big;
    big.target = "/big";
    auto reply = readers.back()->send(big);
    ASSERT_TRUE(reply.has_value()) << i;
    EXPECT_EQ(reply->status, 200) << "reader " << i;
    EXPECT_EQ(reply->body.size(), kBig) << "reader " << i;
  }
}

// Freed memory goes back after the pause that follows the last close, again after every later
// one; and, while a connection stays open, after the closes of the number given.
TEST(ServerLimits, FreedMemoryGoesBackAfterEveryPauseThatIsDue) {
  ServerLimits limits;
  limits.give_back_pause = std::chrono::milliseconds(20);
  const std::size_t after_closed = limits.give_back_after_closed;
  {
    LimitedServer s(limits);
    for (int round = 1; round <= 3; ++round) {
      SCOPED_TRACE(round);
      {
        HttpConnection c(s.port());
        ASSERT_TRUE(c.send(HttpRequestSpec{}).has_value());
      }
      EXPECT_TRUE(eventually(std::chrono::seconds(10), [&] { return s.give_backs >= round; }))
          << "given back " << s.give_backs << " times";
    }
  }
  LimitedServer s(limits);
  HttpConnection stays(s.port());  // serving a request all along: no time-out closes it
  ASSERT_TRUE(stays.send_raw(get("/hold")));
  ASSERT_TRUE(s.held(1));
  for (std::size_t i = 0; i < after_closed; ++i) {
    HttpConnection c(s.port());
    ASSERT_TRUE(c.send(HttpRequestSpec{}).has_value());
  }
  EXPECT_TRUE(eventually(std::chrono::seconds(10), [&] { return s.give_backs >= 1; }))
      << "given back " << s.give_backs << " times with a connection open";
}

// While a request is handled, the client's end of input is told to the handler at once, before
// any answer (its scans can stop), and the answer still goes to a client that only half-closed;
// a client whose connection fails (a reset) is told as gone: the job it started can stop.
TEST(ServerLimits, AClientLeavingWhileItsRequestIsHandledIsToldToTheHandler) {
  LimitedServer s(ServerLimits{});
  HttpConnection half(s.port());
  ASSERT_TRUE(half.send_raw(get("/hold")));
  ASSERT_TRUE(s.held(1));
  ASSERT_TRUE(half.shut_send());
  EXPECT_TRUE(eventually(std::chrono::seconds(10), [&] { return s.ended(0)->load(); }));
  EXPECT_FALSE(s.gone(0)->load());
  s.answer(0);
  auto late = half.read_reply();
  ASSERT_TRUE(late.has_value()) << "a client that half-closed is answered";
  EXPECT_EQ(late->body, "late");

  HttpConnection reset(s.port());
  ASSERT_TRUE(reset.send_raw(get("/hold")));
  ASSERT_TRUE(s.held(2));
  EXPECT_FALSE(s.gone(1)->load());
  reset.abort();
  EXPECT_TRUE(eventually(std::chrono::seconds(10), [&] { return s.gone(1)->load(); }));
  EXPECT_TRUE(s.ended(1)->load());
  s.answer(1);  // goes nowhere
}

}  // namespace
}  // namespace kesa::web
