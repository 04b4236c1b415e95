// Browser mode's server through the real binary and real HTTP on 127.0.0.1: the start lines,
// the request guard and the route table as a browser or an attacker would meet them, the
// security headers on every answer, body limits, requests that are not HTTP/1.x, clients that
// stall, the browser launcher, and the clean stop on SIGINT and SIGTERM.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "e2e/web_steps.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"

namespace kesa::test {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kLog =
    "{\"time\":\"2024-01-01T00:00:00Z\",\"level\":\"info\",\"msg\":\"start\"}\n"
    "{\"time\":\"2024-01-01T00:00:01Z\",\"level\":\"error\",\"msg\":\"boom\"}\n";

const char* const kSecurityHeaders[][2] = {
    {"content-security-policy",
     "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self' "
     "data:; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'none'"},
    {"x-content-type-options", "nosniff"},
    {"referrer-policy", "no-referrer"},
    {"cache-control", "no-store"},
    {"x-frame-options", "DENY"},
    {"cross-origin-resource-policy", "same-origin"},
};

void expect_security_headers(const HttpReply& reply) {
  for (const auto& [name, value] : kSecurityHeaders) {
    EXPECT_EQ(reply.header_count(name), 1u) << name;
    EXPECT_EQ(reply.header(name).value_or(""), value) << name;
  }
  EXPECT_EQ(reply.header_count("access-control-allow-origin"), 0u);
}

std::string error_json(const std::string& code, const std::string& message) {
  return R"({"error":{"code":")" + code + R"(","message":")" + message + R"("}})";
}

// One server for the tables; each case opens its own connection.
class WebServerTest : public OneServerSuite<kLog> {};

// Each case sends one request on a fresh connection and expects the answer the guard gives at the
// first check that fails, so the table pins down both the refusals and the order in which they are
// tried.
TEST_F(WebServerTest, GuardRefusesInItsOrderOverHttp) {
  const WebServer& s = *server_;
  const std::string meta = s.api("/meta");
  std::string other = s.token();
  // Flipping one character gives a token the same length as the real one that always differs from
  // it: an 'A' becomes 'B' and anything else becomes 'A'. The start test checks a length of 43, so
  // index 5 exists.
  other[5] = other[5] == 'A' ? 'B' : 'A';
  // status is the expected HTTP status; code is the error code expected in the JSON body, or empty
  // for an answer that passes the guard.
  struct Case {
    std::string name;
    HttpRequestSpec request;
    int status;
    std::string code;
  };
  // Builds a GET with no body and both trailing flags set. The cases that clear the fifth field
  // send no Host or only their own, and those that clear the sixth send no Origin or only their
  // own.
  auto get = [](std::string target, std::vector<std::pair<std::string, std::string>> headers) {
    return HttpRequestSpec{"GET", std::move(target), std::move(headers), "", true, true};
  };
  // The cases show the order: Host comes before the path (example.com on "/" gets 403, not 404),
  // Origin before Sec-Fetch-Site, and a POST without Origin is refused. A wrong token answers 404
  // rather than 403, so it is treated like any other path that does not exist.
  const std::vector<Case> cases = {
      {"no host", {"GET", s.api("/health"), {}, "", false, true}, 403, "BAD_HOST"},
      {"host by name",
       {"GET",
        s.api("/health"),
        {{"Host", "localhost:" + std::to_string(s.port())}},
        "",
        false,
        true},
       403,
       "BAD_HOST"},
      {"host other port",
       {"GET", s.api("/health"), {{"Host", "127.0.0.1:1"}}, "", false, true},
       403,
       "BAD_HOST"},
      {"bad origin", get(s.api("/health"), {{"Origin", "http://evil.example"}}), 403, "BAD_ORIGIN"},
      {"origin null on POST",
       {"POST", s.api("/views"), {{"Origin", "null"}}, "{}", true, false},
       403,
       "BAD_ORIGIN"},
      {"POST without origin",
       {"POST", s.api("/views"), {}, "{}", true, false},
       403,
       "ORIGIN_REQUIRED"},
      {"cross-site", get(s.api("/health"), {{"Sec-Fetch-Site", "cross-site"}}), 403, "CROSS_SITE"},
      {"origin before fetch-site",
       get(s.api("/health"), {{"Origin", "http://x"}, {"Sec-Fetch-Site", "cross-site"}}), 403,
       "BAD_ORIGIN"},
      {"other token", get("/s/" + other + "/api/v1/health", {}), 404, "NOT_FOUND"},
      {"root", get("/", {}), 404, "NOT_FOUND"},
      {"same-origin passes",
       get(s.api("/health"), {{"Sec-Fetch-Site", "same-origin"}, {"Origin", s.origin()}}), 200, ""},
      {"bad host on wrong path",
       {"GET", "/", {{"Host", "example.com"}}, "", false, true},
       403,
       "BAD_HOST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = s.request(c.request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    // A refusal carries the message "not found" for a 404 and "request rejected" for a 403. For
    // example, BAD_HOST gives {"error":{"code":"BAD_HOST","message":"request rejected"}}.
    if (!c.code.empty()) {
      EXPECT_EQ(reply->body,
                error_json(c.code, c.status == 404 ? "not found" : "request rejected"));
      EXPECT_EQ(reply->header("content-type"), "application/json");
    }
    // Refusals must carry the same security headers as the answers that pass.
    expect_security_headers(*reply);
  }
}

// The cases show the routing rules. The session path without its trailing slash redirects with
// 308, and its query is dropped. Only app.js and style.css are served under assets/; names are
// case-sensitive, and a percent-encoded dot is decoded. API paths match exactly, with no trailing
// slash. A method not served gets 405 with Allow, and a malformed percent escape gets 400 in plain
// text.
TEST_F(WebServerTest, RoutesAnswerAsTheTableSays) {
  const WebServer& s = *server_;
  const std::string nf = error_json("NOT_FOUND", "not found");
  struct Case {
    std::string method, target;
    int status;
    std::string body;         // "*": not checked
    std::string header_name;  // checked when not empty
    std::string header_value;
  };
  const std::vector<Case> cases = {
      {"GET", s.session_path(), 308, "", "location", s.index_path()},
      {"GET", s.session_path() + "?a=1&b", 308, "", "location", s.index_path()},
      {"GET", s.index_path(), 200, "*", "content-type", "text/html; charset=utf-8"},
      {"GET", s.index_path() + "assets/app.js", 200, "*", "content-type",
       "text/javascript; charset=utf-8"},
      {"GET", s.index_path() + "assets/app.js?v=2", 200, "*", "content-type",
       "text/javascript; charset=utf-8"},
      {"GET", s.index_path() + "assets/app%2Ejs", 200, "*", "content-type",
       "text/javascript; charset=utf-8"},
      {"GET", s.index_path() + "assets/style.css", 200, "*", "content-type",
       "text/css; charset=utf-8"},
      {"GET", s.index_path() + "assets/APP.JS", 404, nf, "content-type", "application/json"},
      {"GET", s.index_path() + "assets/favicon.ico", 404, nf, "", ""},
      {"GET", s.index_path() + "assets/index.html", 404, nf, "", ""},
      {"GET", s.index_path() + "assets/", 404, nf, "", ""},
      {"GET", s.index_path() + "assets/a/b", 404, nf, "", ""},
      {"GET", s.api("/health"), 200, R"({"ok":true})", "content-type", "application/json"},
      {"GET", s.api(""), 404, nf, "", ""},
      {"GET", s.api("/"), 404, nf, "", ""},
      {"GET", s.api("/meta/"), 404, nf, "", ""},
      {"GET", s.index_path() + "nothing", 404, nf, "", ""},
      {"GET", s.api("/views"), 405, "", "allow", "POST"},
      {"POST", s.api("/meta"), 405, "", "allow", "GET, HEAD"},
      {"DELETE", s.index_path(), 405, "", "allow", "GET, HEAD"},
      {"PUT", s.api("/selections/sel1/actions"), 405, "", "allow", "POST"},
      {"POST", s.api("/nothing"), 404, nf, "", ""},
      {"GET", s.api("/records/%ff"), 400, "*", "content-type", "text/plain; charset=utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    // Each POST carries the body "{}" and the other methods carry none, so a 405 comes from the
    // method alone and not from a missing body.
    auto reply = s.request({c.method, c.target, {}, c.method == "POST" ? "{}" : "", true, true});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    if (c.body != "*") {
      EXPECT_EQ(reply->body, c.body);
    }
    if (!c.header_name.empty()) {
      EXPECT_EQ(reply->header(c.header_name), c.header_value);
    }
    // A 400 comes from URL parsing rather than the guard, so its body is plain text and not the
    // JSON error.
    if (c.status == 400) {
      EXPECT_TRUE(reply->body.starts_with("Invalid URL: ")) << reply->body;
    }
    expect_security_headers(*reply);
  }
}

// GET and HEAD share one connection per target. HEAD must report GET's status, length and type
// while sending no body bytes.
TEST_F(WebServerTest, HeadAnswersEveryGetRouteWithoutABody) {
  const WebServer& s = *server_;
  for (const std::string& target :
       {s.index_path(), s.index_path() + "assets/style.css", s.api("/health"), s.session_path()}) {
    SCOPED_TRACE(target);
    HttpConnection connection(s.port());
    auto get = connection.send({"GET", target, {}, "", true, true});
    auto head = connection.send({"HEAD", target, {}, "", true, true});
    ASSERT_TRUE(get && head);
    EXPECT_EQ(head->status, get->status);
    // HEAD announces the length GET would send, even though it sends nothing after the head.
    EXPECT_EQ(head->header("content-length"), get->header("content-length"));
    EXPECT_EQ(head->header("content-type"), get->header("content-type"));
    EXPECT_EQ(head->body, "");
    expect_security_headers(*head);
    // The connection is still in step: nothing of a body was sent after the HEAD answer.
    auto again = connection.send({"GET", s.api("/health"), {}, "", true, true});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body, R"({"ok":true})");
  }
}

// A body is refused for its type before its size, and before it is read: a request that only
// announces its body is answered at once. The selection creation drops any body unread.
TEST_F(WebServerTest, BodiesAreRefusedByTypeThenSizeAndDroppedWhenNotUsed) {
  const WebServer& s = *server_;
  const std::string not_json = "Expected request with `Content-Type: application/json`";
  const std::string too_large = "Failed to buffer the request body: length limit exceeded";
  // This is one byte over the 65536-byte limit: 65536 is still accepted and 65537 gets 413.
  const std::size_t kOver = 65537;
  struct Case {
    std::string name, route, content_type;  // content type "": none
    std::size_t size;                       // of a body "{}" padded with blanks
    bool sent;                              // false: announced only
    int status;
    std::string body;  // "*": not checked
  };
  // Type is checked first, so text or no type gets 415 at any size. With JSON, a Content-Length
  // over the limit gets 413 before any byte of the body is sent. The selections route answers 200
  // to any body, whatever its type or size.
  const std::vector<Case> cases = {
      {"json small", "/views", "application/json", 2, true, 200, "*"},
      {"json at the limit", "/views", "application/json", 65536, true, 200, "*"},
      {"json over", "/views", "application/json", kOver, true, 413, too_large},
      {"json announced far over", "/copy", "application/json", 1000000000, false, 413, too_large},
      {"text small", "/views", "text/plain", 2, true, 415, not_json},
      {"text over", "/views", "text/plain", kOver, true, 415, not_json},
      {"none small", "/exports", "", 2, true, 415, not_json},
      {"none over", "/copy", "", kOver, true, 415, not_json},
      {"none announced", "/views", "", 1000, false, 415, not_json},
      {"none announced far over", "/copy", "", 1000000000, false, 415, not_json},
      {"selection, json, huge", "/selections", "application/json", 1 << 20, true, 200, "*"},
      {"selection, text, huge", "/selections", "text/plain", 1 << 20, true, 200, "*"},
      {"selection, json, small", "/selections", "application/json", 2, true, 200, "*"},
      {"selection, announced far over", "/selections", "", 1000000000, false, 200, "*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpConnection connection(s.port());
    // The head is built by hand because the announced Content-Length need not match the bytes that
    // follow, which HttpRequestSpec could not express.
    std::string head = "POST " + s.api(c.route) + " HTTP/1.1\r\nHost: " + s.host() +
                       "\r\nOrigin: " + s.origin() +
                       "\r\nContent-Length: " + std::to_string(c.size) + "\r\n";
    if (!c.content_type.empty()) head += "Content-Type: " + c.content_type + "\r\n";
    // The head goes out alone first, so a case with sent false never writes a body and the answer
    // must come from the head alone.
    ASSERT_TRUE(connection.send_raw(head + "\r\n"));
    if (c.sent) {
      std::string body = "{}";
      // The body is "{}" padded with blanks to the announced size. For example, size 2 gives "{}"
      // alone, and 65536 gives "{}" followed by 65534 blanks.
      body.resize(c.size, ' ');
      ASSERT_TRUE(connection.send_raw(body));
    }
    auto reply = connection.read_reply(false, 10000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status) << reply->body;
    if (c.body != "*") {
      EXPECT_EQ(reply->body, c.body);
      EXPECT_EQ(reply->header("content-type"), "text/plain; charset=utf-8");
    }
    expect_security_headers(*reply);
    // A body within the limit, read or dropped, leaves the connection in step for the next
    // request; the unread rest of a larger one ends it.
    if (!c.sent) continue;
    // "connection: close" is expected exactly when the sent body exceeds 65536 bytes. That covers
    // 65537, and also the 1 MiB selection bodies answered 200. A body of 65536 bytes keeps the
    // connection open.
    EXPECT_EQ(reply->header("connection") == "close", c.size > 65536);
    if (c.size <= 65536) {
      auto next = connection.send({"GET", s.api("/health"), {}, "", true, true});
      ASSERT_TRUE(next);
      EXPECT_EQ(next->body, R"({"ok":true})");
    }
  }
}

// A request target in absolute form is served as its origin form, its authority checked as
// the Host would be; a body in a transfer coding other than chunked is not read but refused.
TEST_F(WebServerTest, AbsoluteTargetsAndTransferCodingsAsHttp11Says) {
  const WebServer& s = *server_;
  // This is the scheme plus the same host:port sent as Host, so appending a path gives an
  // absolute-form target that names this server.
  const std::string absolute = "http://" + s.host();
  std::string other = s.token();
  other[5] = other[5] == 'A' ? 'B' : 'A';
  // Puts the server's Host and Origin and the extra headers into a request head ending in its
  // blank line. Any body is appended by the caller.
  auto raw = [&](const std::string& method, const std::string& target, const std::string& headers) {
    return method + " " + target + " HTTP/1.1\r\nHost: " + s.host() + "\r\nOrigin: " + s.origin() +
           "\r\n" + headers + "\r\n";
  };
  // One chunk of size 2 holding "{}", then the zero-size last chunk that ends the body.
  const std::string chunked_view = "2\r\n{}\r\n0\r\n\r\n";
  struct Case {
    std::string name, bytes;
    int status;
    std::string body;  // "*": not checked
  };
  // The cases show more rules. The scheme is matched without regard to case. The authority in an
  // absolute target overrides the Host header. An extra port digit or user info fails the host
  // check. Any coding besides chunked gives 501, even when chunked comes last or the codings are
  // split over two header lines.
  const std::vector<Case> cases = {
      {"absolute GET", raw("GET", absolute + s.api("/health"), ""), 200, R"({"ok":true})"},
      {"absolute with a query", raw("GET", "HTTP://" + s.host() + s.api("/health") + "?a=1", ""),
       200, R"({"ok":true})"},
      {"absolute index", raw("GET", absolute + s.session_path(), ""), 308, ""},
      {"absolute POST with a body",
       raw("POST", absolute + s.api("/views"),
           "Content-Type: application/json\r\nContent-Length: 2\r\n") +
           "{}",
       200, "*"},
      {"absolute, host header ignored",
       "GET " + absolute + s.api("/health") + " HTTP/1.1\r\nHost: example.com\r\n\r\n", 200,
       R"({"ok":true})"},
      {"absolute by name",
       raw("GET", "http://localhost:" + std::to_string(s.port()) + s.api("/health"), ""), 403,
       error_json("BAD_HOST", "request rejected")},
      {"absolute, port with a digit more", raw("GET", absolute + "0" + s.api("/health"), ""), 403,
       error_json("BAD_HOST", "request rejected")},
      {"absolute with user info", raw("GET", "http://u@" + s.host() + s.api("/health"), ""), 403,
       error_json("BAD_HOST", "request rejected")},
      {"absolute, other token", raw("GET", absolute + "/s/" + other + "/api/v1/health", ""), 404,
       error_json("NOT_FOUND", "not found")},
      {"chunked",
       raw("POST", s.api("/views"),
           "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n") +
           chunked_view,
       200, "*"},
      {"gzip, chunked",
       raw("POST", s.api("/views"),
           "Content-Type: application/json\r\nTransfer-Encoding: gzip, chunked\r\n") +
           chunked_view,
       501, ""},
      {"gzip",
       raw("POST", s.api("/views"),
           "Content-Type: application/json\r\nTransfer-Encoding: gzip\r\n") +
           "{}",
       501, ""},
      {"gzip then chunked",
       raw("POST", s.api("/views"),
           "Content-Type: application/json\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: "
           "chunked\r\n") +
           chunked_view,
       501, ""},
      {"chunked, dropped unread",
       raw("POST", s.api("/selections"), "Transfer-Encoding: chunked\r\n") + chunked_view, 200,
       "*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpConnection connection(s.port());
    ASSERT_TRUE(connection.send_raw(c.bytes));
    auto reply = connection.read_reply(false, 10000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status) << reply->body;
    if (c.body != "*") {
      EXPECT_EQ(reply->body, c.body);
    }
    // Framing the server cannot follow ends the connection; a refusal of the guard (the 403s and
    // the 404 of another token here) leaves it usable for the next request.
    if (c.status == 501) {
      EXPECT_EQ(reply->header("connection"), "close");
      EXPECT_TRUE(connection.wait_closed(10000));
      continue;
    }
    // Every answer other than a 501 must leave the connection in step, which a second request on
    // it proves.
    auto next = connection.send({"GET", s.api("/health"), {}, "", true, true});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, R"({"ok":true})");
  }
}

TEST_F(WebServerTest, WhatIsNotHttp11IsRefusedWithoutHarmingOthers) {
  const WebServer& s = *server_;
  struct Case {
    std::string name, bytes;
    int status;  // 0: closed without an answer
  };
  // The explicit length of 11 keeps the embedded zero bytes, which a plain C-string constructor
  // would cut short.
  const std::string tls_hello("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03", 11);
  // Status 0 means closed without an answer. The 20000-byte header must get 431 and not be
  // buffered.
  const std::vector<Case> cases = {
      {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 0},
      {"garbage", "HELLO THERE\r\n\r\n", 400},
      {"TLS ClientHello", tls_hello + std::string(64, '\0'), 400},
      {"huge header",
       "GET / HTTP/1.1\r\nHost: " + s.host() + "\r\nX: " + std::string(20000, 'a') + "\r\n\r\n",
       431},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpConnection connection(s.port());
    ASSERT_TRUE(connection.send_raw(c.bytes));
    // The HTTP/2 preface must get no answer at all, not even an HTTP/1.1 error.
    if (c.status == 0) {
      EXPECT_FALSE(connection.read_reply(false, 10000));
    } else {
      auto reply = connection.read_reply(false, 10000);
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status, c.status);
      // Each answered case must also see the server close the connection afterwards.
      EXPECT_TRUE(connection.wait_closed(10000));
    }
  }
  // A normal request after all these cases shows that none of them harmed the server.
  auto health = s.get(s.api("/health"));
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
}

// One client connects and sends nothing, and another stops in the middle of the Host header. Four
// normal requests must still finish within 5 seconds in total.
TEST_F(WebServerTest, StalledClientsDoNotHoldUpOthers) {
  const WebServer& s = *server_;
  HttpConnection silent(s.port());
  HttpConnection half(s.port());
  ASSERT_TRUE(half.send_raw("GET " + s.api("/health") + " HTTP/1.1\r\nHost: "));
  const auto start = Clock::now();
  // Each s.get opens its own connection, so this makes four fresh connections beside the two
  // stalled ones.
  for (int i = 0; i < 4; ++i) {
    auto reply = s.get(s.api("/health"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
  }
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

TEST(WebServerStart, PrintsTwoLinesAndStopsCleanlyOnSigint) {
  TempDir dir;
  WebServer server(dir.write("app.jsonl", kLog));
  ASSERT_TRUE(server.ok()) << server.err();
  // The token must be 43 characters long, and the URL must embed it between "/s/" and a trailing
  // slash.
  EXPECT_EQ(server.token().size(), 43u);
  EXPECT_EQ(server.url(),
            "http://127.0.0.1:" + std::to_string(server.port()) + "/s/" + server.token() + "/");

  // Bound to 127.0.0.1 alone: another loopback address finds nothing listening.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in other{};
  other.sin_family = AF_INET;
  other.sin_port = htons(server.port());
  other.sin_addr.s_addr = htonl(0x7F000002);
  EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&other), sizeof other), 0);
  ::close(fd);

  // A keep-alive connection with one answered request stays open while the signal comes.
  HttpConnection idle(server.port());
  // One answered request makes this a live keep-alive connection that the stop must close, not
  // wait on.
  auto first = idle.send({"GET", server.api("/health"), {}, "", true, true});
  ASSERT_TRUE(first);
  const auto start = Clock::now();
  // SIGINT must lead to exit status 0 within 8 seconds, even with an idle connection open.
  EXPECT_EQ(server.stop(SIGINT), 0) << server.err();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(8));
  // The server itself closes the idle connection as it stops.
  EXPECT_TRUE(idle.wait_closed(1000));
  // Standard output holds exactly two lines: the file name with the URL, then the loopback-only
  // notice.
  EXPECT_EQ(server.out(), "kesa: serving app.jsonl at " + server.url() +
                              "\nkesa: listening on 127.0.0.1 only; press Ctrl+C to stop\n");
  EXPECT_EQ(server.err(), "");
}

// Ctrl+C while a download streams to a slow reader: the download is completed byte for byte,
// new connections are refused from the signal on, and the process then exits with success.
TEST(WebServerStart, ADownloadStreamingAtCtrlCIsCompletedBeforeTheExit) {
  TempDir dir;
  // 24u << 20 is 25165824 bytes, rounded up to a whole line of about 250 bytes.
  const std::string log = numbered_log(24u << 20);
  WebServer server(dir.write("big.jsonl", log));
  ASSERT_TRUE(server.ok()) << server.err();
  const std::string target = whole_log_download(server);
  ASSERT_FALSE(target.empty()) << "the export was accepted";

  // About 3 MB/s through a small receive buffer: the download lasts several seconds beyond
  // the signal, and most of it has not left the server when the signal comes.
  HttpConnection reader(server.port());
  // 32768 bytes every 10 ms is about 3.3 MB/s, so a 24 MiB download takes about 7.7 seconds, well
  // past the signal.
  reader.pace_reads(32768, 10);
  ASSERT_TRUE(reader.send_raw(reader.format({"GET", target, {}, "", true, true})));
  std::optional<HttpReply> reply;
  // The reply is read on its own thread so the main thread can send the signal and probe the
  // listener while the bytes still flow.
  std::thread reading([&] { reply = reader.read_reply(false, 60000); });
  // The half-second wait lets the download get under way before the signal.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The signal is sent with kill rather than stop, so the test can keep checking the server while
  // it winds down.
  EXPECT_EQ(::kill(server.pid(), SIGINT), 0);

  // The probe runs while the download is still streaming, which shows refusal starts at the signal
  // and not at the exit.
  const bool refused = refuses_new_connections(server.port(), 2000);
  reading.join();
  EXPECT_TRUE(refused);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  // Checking the size first gives a readable failure before the full comparison of 24 MiB.
  EXPECT_EQ(reply->body.size(), log.size());
  EXPECT_TRUE(reply->body == log) << "the download differs from the file";
  // The signal has already been sent, so stop is given 0 and up to 20000 to wait, and must report
  // exit status 0.
  EXPECT_EQ(server.stop(0, 20000), 0) << server.err();
  EXPECT_EQ(server.err(), "");
}

TEST(WebServerStart, StopsOnSigtermWithAStalledClientConnected) {
  TempDir dir;
  WebServer server(dir.write("app.jsonl", kLog));
  ASSERT_TRUE(server.ok()) << server.err();
  HttpConnection half(server.port());
  // This head announces 10 bytes and sends one, and has no Origin, so the server is left waiting
  // on a body that never comes.
  ASSERT_TRUE(half.send_raw("POST " + server.api("/views") + " HTTP/1.1\r\nHost: " + server.host() +
                            "\r\nContent-Length: 10\r\n\r\n{"));
  HttpConnection silent(server.port());
  const auto start = Clock::now();
  // Neither the half-sent body nor the silent connection may delay the exit past 8 seconds.
  EXPECT_EQ(server.stop(SIGTERM), 0) << server.err();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(8));
  // Refused from the moment of the signal.
  HttpConnection late(server.port());
  // Once stop returns, a new connection must fail.
  EXPECT_FALSE(late.connected());
}

TEST(WebServerStart, ServesStandardInput) {
  WebServerOptions options;
  // The log goes in on standard input, and the first line then names the source as <stdin>.
  options.input = kLog;
  WebServer server(options);
  ASSERT_TRUE(server.ok()) << server.err();
  EXPECT_TRUE(server.out().starts_with("kesa: serving <stdin> at " + server.url() + "\n"));
  auto health = server.get(server.api("/health"));
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(server.stop(SIGINT), 0);
}

TEST(WebServerStart, WaitsAboutASecondAndAHalfForInputStillArriving) {
  WebServerOptions options;
  options.input = kLog;
  // With standard input left open, start must take at least 1400 from launch. More input written
  // after the server is up must not stop it from answering.
  options.keep_stdin_open = true;
  const auto start = Clock::now();
  WebServer server(options);
  const auto took = Clock::now() - start;
  ASSERT_TRUE(server.ok()) << server.err();
  EXPECT_GE(took, std::chrono::milliseconds(1400));
  server.write_stdin(kLog);
  auto health = server.get(server.api("/health"));
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(server.stop(SIGINT), 0);
}

TEST(WebServerStart, APortInUseFailsBeforePrintingAnything) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  // Port 0 from the zeroed address lets the kernel pick a free port, which getsockname then reads
  // back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  TempDir dir;
  // The listening socket stays open for the whole run, so the port is still taken when kesa tries
  // to bind it.
  auto run = run_kesa({"--web", "--no-open", "--port", std::to_string(ntohs(addr.sin_port)),
                       dir.write("app.jsonl", kLog)});
  ::close(fd);
  // The failure is exit status 1, nothing on standard output, and one error line.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "kesa: web server error: Address already in use\n");
}

TEST(WebServerStart, ALauncherFailureAddsTheThirdLine) {
  TempDir dir;
  // A fake xdg-open writes its arguments to a file and exits 1, so the launch fails and what it
  // was given can be checked.
  std::string opener =
      dir.write("xdg-open", "#!/bin/sh\necho \"$@\" > " + dir.path() + "/args\nexit 1\n");
  // owner_all includes the execute bit, which the script needs to run.
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  WebServerOptions options;
  options.args = {dir.write("app.jsonl", kLog)};
  options.no_open = false;
  // PATH lists the temp dir first, so the fake opener is found ahead of any real one.
  options.env = {{"PATH", dir.path() + ":/usr/bin:/bin"}};
  WebServer server(options);
  ASSERT_TRUE(server.ok()) << server.err();
  const std::string third = "kesa: could not open a browser; open the URL above manually\n";
  // The third line can come after start, so standard output is polled every 20 ms for up to 20
  // seconds.
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (server.out().find(third) == std::string::npos && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(server.out(), "kesa: serving app.jsonl at " + server.url() +
                              "\nkesa: listening on 127.0.0.1 only; press Ctrl+C to stop\n" +
                              third);
  std::string args = read_file(dir.path() + "/args");
  // The opener's arguments must not contain the session token.
  EXPECT_EQ(args.find(server.token()), std::string::npos);
  EXPECT_EQ(server.stop(SIGINT), 0);
}

}  // namespace
}  // namespace kesa::test
