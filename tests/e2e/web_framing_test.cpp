// Browser mode's framing through the real binary and raw sockets on 127.0.0.1: what an HTTP/1.0
// client gets (a download that is the file's bytes up to the close, with no transfer coding, and a
// connection kept open only when it asked), and the cap on what a connection may hold of a line
// not parsed yet: a chunk's size line or a trailer just over it, properly ended, is refused with
// 400 and the connection closed, whether the body is read or dropped, while one just under it
// passes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "e2e/web_steps.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"

namespace kesa::test {
namespace {

const std::string kLog =
    "{\"level\":\"info\",\"msg\":\"start\"}\n"
    "{\"level\":\"error\",\"msg\":\"boom\"}\n";

class WebFramingTest : public OneServerSuite<kLog> {};

// The head of a raw answer, its (lower-case) header lines, and the bytes after it.
struct RawAnswer {
  std::string status_line;
  std::vector<std::string> headers;
  std::string body;

  explicit RawAnswer(const std::string& bytes) {
    const std::size_t end = bytes.find("\r\n\r\n");
    const std::string head = bytes.substr(0, end);
    body = end == std::string::npos ? std::string() : bytes.substr(end + 4);
    std::size_t at = 0;
    for (std::size_t next; at <= head.size(); at = next + 2) {
      next = head.find("\r\n", at);
      if (next == std::string::npos) next = head.size();
      std::string line = head.substr(at, next - at);
      if (at == 0) {
        status_line = line;
        continue;
      }
      for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      headers.push_back(line);
    }
  }
  bool has(const std::string& line) const {
    for (const std::string& h : headers) {
      if (h == line) return true;
    }
    return false;
  }
  bool names(const std::string& name) const {
    for (const std::string& h : headers) {
      if (h.starts_with(name + ":")) return true;
    }
    return false;
  }
};

// A download asked for with HTTP/1.0 is the file's bytes, ended by an orderly close: no chunks
// (which such a client would keep as part of the file), no length, "connection: close", whether
// or not it asked for keep-alive; HEAD says the same.
TEST_F(WebFramingTest, AnHttp10DownloadIsTheFileUntilTheClose) {
  const WebServer& s = *server_;
  struct Case {
    const char* name;
    std::string method, extra;  // extra header lines
  };
  const Case cases[] = {
      {"GET", "GET", ""},
      {"GET, keep-alive asked", "GET", "Connection: keep-alive\r\n"},
      {"HEAD", "HEAD", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = whole_log_download(s);
    ASSERT_FALSE(target.empty());
    HttpConnection connection(s.port());
    ASSERT_TRUE(connection.send_raw(c.method + " " + target + " HTTP/1.0\r\nHost: " + s.host() +
                                    "\r\n" + c.extra + "\r\n"));
    const HttpConnection::Rest rest = connection.read_to_end(20000);
    EXPECT_EQ(rest.end, HttpConnection::Rest::End::kClosed);
    const RawAnswer answer(rest.bytes);
    EXPECT_EQ(answer.status_line, "HTTP/1.1 200 OK");
    EXPECT_FALSE(answer.names("transfer-encoding")) << rest.bytes;
    EXPECT_FALSE(answer.names("content-length")) << rest.bytes;
    EXPECT_TRUE(answer.has("connection: close")) << rest.bytes;
    EXPECT_TRUE(answer.has("content-type: application/x-ndjson")) << rest.bytes;
    EXPECT_EQ(answer.body, c.method == "HEAD" ? "" : kLog);
  }
}

// Whole answers to HTTP/1.0 close the connection unless the client asked to keep it, and then
// say that it stays open; HTTP/1.1 is as before.
TEST_F(WebFramingTest, Http10KeepsTheConnectionOnlyWhenAsked) {
  const WebServer& s = *server_;
  struct Case {
    const char* name;
    std::string version, extra;
    std::optional<std::string> connection;  // the answer's header
  };
  const Case cases[] = {
      {"HTTP/1.0", "HTTP/1.0", "", "close"},
      {"HTTP/1.0, keep-alive asked", "HTTP/1.0", "Connection: keep-alive\r\n", "keep-alive"},
      {"HTTP/1.1", "HTTP/1.1", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpConnection connection(s.port());
    ASSERT_TRUE(connection.send_raw("GET " + s.api("/health") + " " + c.version +
                                    "\r\nHost: " + s.host() + "\r\n" + c.extra + "\r\n"));
    auto reply = connection.read_reply(false, 10000);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->body, R"({"ok":true})");
    EXPECT_EQ(reply->header("connection"), c.connection);
    if (c.connection == "close") {
      EXPECT_TRUE(connection.wait_closed(10000));
      continue;
    }
    auto next = connection.send({"GET", s.api("/health"), {}, "", true, true});
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->body, R"({"ok":true})");
  }
}

// A connection holds at most 32 KiB of a request not parsed yet, and a line is parsed only once
// it has ended: a chunk's size line (with its extensions) or a trailer just over that is a 400
// and the end of the connection, one just under it passes. The same whether the handler reads
// the body (a view) or it is dropped after the answer (an unknown route's 404).
TEST_F(WebFramingTest, ALineJustOverTheReadBufferIsRefused) {
  const WebServer& s = *server_;
  constexpr std::size_t kCap = 32 * 1024;
  struct Case {
    const char* name;
    std::string route;
    bool trailer;      // the long line is a trailer, else a chunk's size line
    std::size_t line;  // bytes of the long line, its CRLF included
    int first;         // the status of the request's own answer
  };
  std::vector<Case> cases;
  for (bool trailer : {false, true}) {
    for (std::size_t line : {kCap - 1024, kCap + 64}) {
      cases.push_back({"body read", "/views", trailer, line, line > kCap ? 400 : 200});
      cases.push_back({"body dropped", "/nothing", trailer, line, 404});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.trailer ? ", trailer of " : ", size line of ") +
                 std::to_string(c.line));
    const std::string body =
        c.trailer ? "2\r\n{}\r\n0\r\nx-pad: " + std::string(c.line - 9, 'a') + "\r\n\r\n"
                  : "2;x=" + std::string(c.line - 6, 'a') + "\r\n{}\r\n0\r\n\r\n";
    HttpConnection connection(s.port());
    ASSERT_TRUE(connection.send_raw("POST " + s.api(c.route) + " HTTP/1.1\r\nHost: " + s.host() +
                                    "\r\nOrigin: " + s.origin() +
                                    "\r\nContent-Type: application/json\r\n"
                                    "Transfer-Encoding: chunked\r\n\r\n" +
                                    body));
    auto reply = connection.read_reply(false, 10000);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, c.first);
    if (c.line > kCap) {
      if (c.first != 400) {  // the answer came first; the body's line then ends the connection
        reply = connection.read_reply(false, 10000);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->status, 400);
      }
      EXPECT_EQ(reply->header("connection"), "close");
      EXPECT_TRUE(connection.wait_closed(10000));
      continue;
    }
    auto next = connection.send({"GET", s.api("/health"), {}, "", true, true});
    ASSERT_TRUE(next.has_value()) << "the connection goes on";
    EXPECT_EQ(next->body, R"({"ok":true})");
  }
}

}  // namespace
}  // namespace kesa::test
