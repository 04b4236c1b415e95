// http_framing: the response head as a function of the answer, the connection and the client's
// HTTP version, the framing of streamed bodies and the transfer codings a request may use. The same
// bytes on a real socket are in tests/e2e/web_server_test.cpp.
#include "web/http/http_framing.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace kesa::web {
namespace {

// A body stream that is never polled: the head only looks at whether there is one.
class IdleStream final : public BodyStream {
 public:
  // Each poll hands back a default BodyPoll; recycle empties the chunks it is given and keeps
  // none, and cancel has nothing to stop.
  BodyPoll poll(std::function<void()>) override { return {}; }
  void recycle(std::vector<std::string>& chunks) override { chunks.clear(); }
  void cancel() override {}
};

// Builds an answer with no stream and no static_body, so response_head counts the body itself: a
// body of "{}" gives content-length: 2, and the empty default gives content-length: 0.
HttpResponse answer(unsigned status, std::vector<Header> headers, std::string body = "") {
  HttpResponse response;
  response.status = status;
  response.headers = std::move(headers);
  response.body = std::move(body);
  return response;
}

TEST(HttpFraming, ResponseHeadFollowsTheAnswerAndTheConnection) {
  // Once a stream is set, the body is not counted: the head says transfer-encoding: chunked and
  // has no content-length, so the 7 bytes of "ignored" never show.
  HttpResponse streamed = answer(200, {{"content-type", "text/csv"}}, "ignored");
  streamed.stream = std::make_shared<IdleStream>();
  HttpResponse constant = answer(200, {{"content-type", "text/html"}}, "not sent");
  // static_body is counted in place of body: "<html></html>" gives 13, not the 8 bytes of "not
  // sent".
  constant.static_body = "<html></html>";
  struct Case {
    const char* name;
    // Held by value, so each case copies its answer; the copies of `streamed` still share the one
    // IdleStream through the shared pointer.
    HttpResponse response;
    bool keep_alive;
    std::string head;
  };
  // With keep_alive true, an HTTP/1.1 head has no connection header; with false, "connection:
  // close" follows the framing header. The handler's Content-Length, connection and
  // Transfer-Encoding are dropped whatever their case, while the other headers keep their order,
  // the duplicate X-First included, ahead of the length the framing adds.
  const Case cases[] = {
      {"a whole body, kept alive", answer(200, {{"content-type", "application/json"}}, "{}"), true,
       "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 2\r\n\r\n"},
      {"a whole body, last answer", answer(200, {{"content-type", "application/json"}}, "{}"),
       false,
       "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 2\r\n"
       "connection: close\r\n\r\n"},
      {"constant data is counted in place of the body", constant, true,
       "HTTP/1.1 200 OK\r\ncontent-type: text/html\r\ncontent-length: 13\r\n\r\n"},
      {"a streamed body is chunked and has no length", streamed, true,
       "HTTP/1.1 200 OK\r\ncontent-type: text/csv\r\ntransfer-encoding: chunked\r\n\r\n"},
      {"a streamed last answer", streamed, false,
       "HTTP/1.1 200 OK\r\ncontent-type: text/csv\r\ntransfer-encoding: chunked\r\n"
       "connection: close\r\n\r\n"},
      {"the handler's framing headers give way, the rest stay as written and in order",
       answer(413,
              {{"X-First", "1"},
               {"Content-Length", "99"},
               {"connection", "keep-alive"},
               {"Transfer-Encoding", "gzip"},
               {"allow", "GET, HEAD"},
               {"X-First", "2"}},
              "too big"),
       true,
       "HTTP/1.1 413 Payload Too Large\r\nX-First: 1\r\nallow: GET, HEAD\r\nX-First: 2\r\n"
       "content-length: 7\r\n\r\n"},
      {"an empty answer has length 0", answer(204, {}), true,
       "HTTP/1.1 204 No Content\r\ncontent-length: 0\r\n\r\n"},
      {"bare refusal 400", answer(400, {}), false,
       "HTTP/1.1 400 Bad Request\r\ncontent-length: 0\r\nconnection: close\r\n\r\n"},
      {"bare refusal 431", answer(431, {}), false,
       "HTTP/1.1 431 Request Header Fields Too Large\r\ncontent-length: 0\r\n"
       "connection: close\r\n\r\n"},
      {"bare refusal 501", answer(501, {}), false,
       "HTTP/1.1 501 Not Implemented\r\ncontent-length: 0\r\nconnection: close\r\n\r\n"},
      {"415", answer(415, {}, "x"), true,
       "HTTP/1.1 415 Unsupported Media Type\r\ncontent-length: 1\r\n\r\n"},
      {"500 from a handler that failed", answer(500, {}), true,
       "HTTP/1.1 500 Internal Server Error\r\ncontent-length: 0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The two-argument call gives the same heads as ClientVersion::kHttp11 does in the next test.
    EXPECT_EQ(response_head(c.response, c.keep_alive), c.head);
  }
}

// An HTTP/1.0 client gets no transfer coding: a streamed body runs until the close, which
// makes the answer the connection's last whatever was asked; a connection kept open says so.
TEST(HttpFraming, AnHttp10ClientGetsNoChunksAndHearsOfKeepAlive) {
  HttpResponse streamed = answer(200, {{"content-type", "text/csv"}}, "ignored");
  streamed.stream = std::make_shared<IdleStream>();
  const HttpResponse whole = answer(200, {{"content-type", "application/json"}}, "{}");
  struct Case {
    const char* name;
    // A reference here, unlike the test above: the cases name `streamed` and `whole` without
    // copying them, and both outlive the array.
    const HttpResponse& response;
    bool keep_alive;
    std::string head;
  };
  // For HTTP/1.0 a streamed body is framed only by the close, so keep_alive true still yields
  // "connection: close"; a whole body that is kept alive must say "connection: keep-alive",
  // because HTTP/1.0 does not assume it.
  const Case cases[] = {
      {"a streamed body, until the close", streamed, false,
       "HTTP/1.1 200 OK\r\ncontent-type: text/csv\r\nconnection: close\r\n\r\n"},
      {"a streamed body, keep-alive asked", streamed, true,
       "HTTP/1.1 200 OK\r\ncontent-type: text/csv\r\nconnection: close\r\n\r\n"},
      {"a whole body, last answer", whole, false,
       "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 2\r\n"
       "connection: close\r\n\r\n"},
      {"a whole body, kept alive", whole, true,
       "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 2\r\n"
       "connection: keep-alive\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(response_head(c.response, c.keep_alive, ClientVersion::kHttp10), c.head);
  }
  // HTTP/1.1 as before: chunks, and keep-alive goes without saying.
  EXPECT_EQ(response_head(streamed, true, ClientVersion::kHttp11),
            "HTTP/1.1 200 OK\r\ncontent-type: text/csv\r\ntransfer-encoding: chunked\r\n\r\n");
  // A whole body to HTTP/1.1 with keep_alive true carries no connection header, as in the first
  // test.
  EXPECT_EQ(response_head(whole, true, ClientVersion::kHttp11),
            "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 2\r\n\r\n");
}

// A streamed body as the client reads it, batch by batch: chunks ended by the empty chunk for
// HTTP/1.1, the bare bytes for HTTP/1.0.
TEST(HttpFraming, StreamedBatchesAreChunksOrBareBytes) {
  // The sizes 3, 300 and 1 give the size lines "3", "12c" (300 is 0x12c) and "1".
  const std::vector<std::string> batches = {"abc", std::string(300, 'x'), "z"};
  // Frames each batch as head, bytes, tail, then appends the end of the stream. For HTTP/1.1 these
  // are the size line, CRLF and the last chunk; for HTTP/1.0 all three are empty.
  auto framed = [&](ClientVersion client) {
    std::string out;
    for (const std::string& batch : batches) {
      out += stream_batch_head(client, batch.size());
      out += batch;
      out += stream_batch_tail(client);
    }
    return out += stream_end(client);
  };
  EXPECT_TRUE(chunked_stream(ClientVersion::kHttp11));
  EXPECT_EQ(framed(ClientVersion::kHttp11),
            "3\r\nabc\r\n12c\r\n" + std::string(300, 'x') + "\r\n1\r\nz\r\n0\r\n\r\n");
  EXPECT_FALSE(chunked_stream(ClientVersion::kHttp10));
  EXPECT_EQ(framed(ClientVersion::kHttp10), "abc" + std::string(300, 'x') + "z");
}

TEST(HttpFraming, WholeBodyPrefersConstantData) {
  HttpResponse response = answer(200, {}, "own");
  EXPECT_EQ(whole_body(response), "own");
  response.static_body = "constant";
  // Whenever static_body is set, it wins over body.
  EXPECT_EQ(whole_body(response), "constant");
}

TEST(HttpFraming, ChunkSizeLinesAreLowerCaseHex) {
  // Lower-case hex with no leading zeros, then CRLF; the last case holds where size_t is 64 bits
  // wide.
  const std::pair<std::size_t, const char*> cases[] = {
      {0, "0\r\n"},
      {1, "1\r\n"},
      {255, "ff\r\n"},
      {65536, "10000\r\n"},
      {std::numeric_limits<std::size_t>::max(), "ffffffffffffffff\r\n"},
  };
  for (const auto& [size, line] : cases) EXPECT_EQ(chunk_size_line(size), line) << size;
  // The zero-size chunk followed by the CRLF that ends an empty trailer section.
  EXPECT_EQ(kLastChunk, "0\r\n\r\n");
  EXPECT_EQ(kContinueHead, "HTTP/1.1 100 Continue\r\n\r\n");
}

TEST(HttpFraming, OnlyPlainOrChunkedBodiesAreRead) {
  struct Case {
    std::vector<Header> headers;
    bool accepted;
  };
  // A request body is accepted with no transfer-encoding at all, or with exactly one "chunked"
  // item across every transfer-encoding header. Items are matched without regard to case and after
  // trimming spaces and tabs, and empty items are skipped, so an empty value has no items and
  // passes. Any other coding, or chunked twice, even in separate headers, is refused; a header
  // named otherwise, such as x-transfer-encoding, is not looked at.
  const Case cases[] = {
      {{}, true},
      {{{"content-length", "5"}}, true},
      {{{"transfer-encoding", "chunked"}}, true},
      {{{"transfer-encoding", "Chunked"}}, true},
      {{{"transfer-encoding", " \tchunked\t "}}, true},
      {{{"transfer-encoding", ", chunked,"}}, true},  // empty list items do not count
      {{{"transfer-encoding", ""}}, true},
      {{{"transfer-encoding", "gzip"}}, false},
      {{{"transfer-encoding", "identity"}}, false},
      {{{"transfer-encoding", "gzip, chunked"}}, false},
      {{{"transfer-encoding", "chunked, chunked"}}, false},
      {{{"transfer-encoding", "chunked, gzip"}}, false},
      {{{"transfer-encoding", "gzip"}, {"transfer-encoding", "chunked"}}, false},
      {{{"transfer-encoding", "chunked"}, {"transfer-encoding", "chunked"}}, false},
      {{{"x-transfer-encoding", "gzip"}}, true},
  };
  for (const Case& c : cases) {
    std::string shown;
    // Brackets around each value make the spaces and tabs visible in a failure message.
    for (const Header& h : c.headers) shown += h.name + ": [" + h.value + "] ";
    EXPECT_EQ(plain_or_chunked(c.headers), c.accepted) << shown;
  }
}

}  // namespace
}  // namespace kesa::web
