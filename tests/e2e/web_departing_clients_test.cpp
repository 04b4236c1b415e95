// Browser mode against local clients that stop cooperating, through the real binary and raw
// sockets on 127.0.0.1: a client that ends its input after its request still gets its answer, and
// requests whose clients have gone before their answer cost the server no work that holds up the
// requests behind them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "e2e/web_steps.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"

namespace kesa::test {
namespace {

const std::string kLog = "{\"level\":\"info\",\"msg\":\"start\"}\n";

// A client that shuts its sending side after its request (nc -N, a script's shutdown) still
// reads: it gets its whole answer, the same as on a connection it keeps open, and then the end of
// the connection. (Before, its end of input counted as its leaving, and it got 0 bytes.)
TEST(WebDepartingClients, AClientThatHalfClosesAfterItsRequestIsAnswered) {
  TempDir dir;
  WebServer s(dir.write("app.jsonl", kLog));
  ASSERT_TRUE(s.ok()) << s.err();
  for (const std::string& target :
       {s.api("/meta"), s.api("/health"), s.api("/records/r:0000000000000000"), s.index_path()}) {
    SCOPED_TRACE(target);
    auto open = s.get(target);
    ASSERT_TRUE(open.has_value());
    ASSERT_EQ(open->status, 200);
    HttpConnection client(s.port());
    ASSERT_TRUE(client.send_raw("GET " + target + " HTTP/1.1\r\nHost: " + s.host() + "\r\n\r\n"));
    ASSERT_TRUE(client.shut_send());
    auto reply = client.read_reply();
    ASSERT_TRUE(reply.has_value()) << "no answer after the client's end of input";
    EXPECT_EQ(reply->status, 200);
    if (target != s.api("/meta")) {
      EXPECT_EQ(reply->body, open->body);
    }
    EXPECT_EQ(client.read_to_end(10000).end, HttpConnection::Rest::End::kClosed);
  }
}

// A record whose detail takes the server a while: many small values.
std::string large_record_log(std::size_t values) {
  std::string line = "{\"msg\":\"big\",\"a\":[";
  for (std::size_t i = 0; i < values; ++i) line += i == 0 ? "0" : ",0";
  return line + "]}\n" + kLog;
}

// 40 clients ask for a large record's detail, one after the other, each resetting its connection
// at once, before any answer: the jobs not begun when their clients left never read the record, so
// the server reads it for a few of them only (counted in the bytes it reads, not in time), and a
// request made after them is answered once the few have ended. (Before, each of the 40 read and
// built it, and the request waited behind all of them.)
TEST(WebDepartingClients, DetailsWhoseClientsHaveGoneAreNotBuilt) {
  constexpr int kDropped = 40;
  TempDir dir;
  const std::string log = dir.write("big.jsonl", large_record_log(256 * 1024));
  WebServer s(log);
  ASSERT_TRUE(s.ok()) << s.err();
  const std::string record = s.api("/records/r:0000000000000000");
  // What one detail and one /meta cost in bytes read, measured alone first.
  auto cost = [&](const std::string& target) {
    const long long before = bytes_read(s.pid());
    auto reply = s.get(target);
    EXPECT_TRUE(reply && reply->status == 200) << target;
    return bytes_read(s.pid()) - before;
  };
  ASSERT_TRUE(s.get(s.api("/meta")));
  const long long per_detail = cost(record);
  const long long per_meta = cost(s.api("/meta"));
  ASSERT_GT(per_detail, 512 * 1024);

  const long long before = bytes_read(s.pid());
  for (int i = 0; i < kDropped; ++i) {
    HttpConnection dropped(s.port());
    ASSERT_TRUE(dropped.send_raw("GET " + record + " HTTP/1.1\r\nHost: " + s.host() + "\r\n\r\n"));
    dropped.abort();
  }
  auto meta = s.get(s.api("/meta"));
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->status, 200);
  const long long read = bytes_read(s.pid()) - before - per_meta;
  EXPECT_LT(read, per_detail * kDropped / 2)
      << "the record was read about " << read / per_detail << " times for " << kDropped
      << " clients that had gone";
}

}  // namespace
}  // namespace kesa::test
