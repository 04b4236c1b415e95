// Browser mode against local clients that stop cooperating, through the real binary and raw
// sockets on 127.0.0.1: a client that sends refused request after request cannot keep its
// connection with them, and requests dropped before their answer cost the server no work that
// holds up the requests behind them.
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

// A client that sends request after request with a wrong Host gets one refusal, marked as the
// connection's last, and then the connection ends: it cannot hold the connection with refusals
// it never reads. (Before, each request got its refusal on a connection kept open.)
TEST(WebDepartingClients, ARefusedRequestIsItsConnectionsLast) {
  TempDir dir;
  WebServer s(dir.write("app.jsonl", kLog));
  ASSERT_TRUE(s.ok()) << s.err();
  struct Case {
    const char* name;
    std::string request;
  };
  const Case cases[] = {
      {"wrong host", "GET / HTTP/1.1\r\nHost: evil.example:80\r\n\r\n"},
      {"no token", "GET / HTTP/1.1\r\nHost: " + s.host() + "\r\n\r\n"},
      {"cross-site", "POST " + s.api("/views") + " HTTP/1.1\r\nHost: " + s.host() +
                         "\r\nOrigin: http://evil.example\r\nContent-Length: 2\r\n\r\n{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpConnection flood(s.port());
    std::string pipelined;
    for (int i = 0; i < 50; ++i) pipelined += c.request;
    ASSERT_TRUE(flood.send_raw(pipelined));
    auto reply = flood.read_reply();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status / 100, 4);
    EXPECT_EQ(reply->header("connection"), "close");
    const HttpConnection::Rest rest = flood.read_to_end(10000);
    EXPECT_EQ(rest.end, HttpConnection::Rest::End::kClosed);
    EXPECT_EQ(rest.bytes.size(), 0u) << "bytes of answers after the refusal";
  }
  auto meta = s.get(s.api("/meta"));
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->status, 200);
}

// A record whose detail takes the server a while: many small values.
std::string large_record_log(std::size_t values) {
  std::string line = "{\"msg\":\"big\",\"a\":[";
  for (std::size_t i = 0; i < values; ++i) line += i == 0 ? "0" : ",0";
  return line + "]}\n" + kLog;
}

// 40 clients ask for a large record's detail, one after the other, each closing its connection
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
