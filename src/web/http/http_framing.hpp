// The bytes of HTTP/1.1 that the session writes around the handlers' answers, as pure
// functions: the response head, the framing of a streamed body (chunked transfer coding), the
// interim "100 Continue" and the check of a request's transfer codings. No socket and no server
// library: the session (server_session.cpp) writes what these return.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "web/http/http.hpp"

namespace kesa::web {

// The head of `response` on a connection that stays open after it (`keep_alive`) or not:
// "HTTP/1.1 {status} {reason}", the handler's headers as written except the framing ones
// (content-length, connection, transfer-encoding, which are the server's to set), then
// "transfer-encoding: chunked" for a streamed body or "content-length: {n}" for a whole one,
// and "connection: close" when the connection ends after the answer. A HEAD request gets the
// same head as the GET would.
std::string response_head(const HttpResponse& response, bool keep_alive);

// The bytes of a whole body: the constant data when there is some, else `body`.
std::string_view whole_body(const HttpResponse& response);

// The line that opens one chunk of `size` bytes: the size in lower-case hex and CRLF. The chunk's
// data follow, then `kChunkEnd`.
std::string chunk_size_line(std::size_t size);
inline constexpr std::string_view kChunkEnd = "\r\n";
// The empty chunk that ends a streamed body (no trailers).
inline constexpr std::string_view kLastChunk = "0\r\n\r\n";
// The go-ahead for a client that waits before sending its body ("expect: 100-continue").
inline constexpr std::string_view kContinueHead = "HTTP/1.1 100 Continue\r\n\r\n";

// Whether the request's transfer codings, if any, are exactly "chunked" (case aside, over every
// transfer-encoding header and list item): any other coding, compressed or chunked under another
// one, would hand the handler bytes it cannot read. `headers` as in `HttpRequest` (lower-case
// names).
bool plain_or_chunked(const std::vector<Header>& headers);

}  // namespace kesa::web
