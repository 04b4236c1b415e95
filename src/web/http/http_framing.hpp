// The bytes of HTTP/1.1 that the session writes around the handlers' answers, as pure
// functions: the response head, the framing of a streamed body (chunked transfer coding, or for an
// HTTP/1.0 client the close of the connection), the interim "100 Continue" and the check of a
// request's transfer codings. No socket and no server library: the session (server_session.cpp)
// writes what these return.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "web/http/http.hpp"

namespace kesa::web {

// The HTTP version of the request being answered, as far as the answer's framing depends on it.
// An HTTP/1.0 client knows no transfer codings (chunks would be kept as part of its file) and
// takes a connection as closing after each answer unless both sides say "keep-alive".
enum class ClientVersion : std::uint8_t { kHttp10, kHttp11 };

// The head of `response` to a `client` on a connection that stays open after it (`keep_alive`)
// or not: "HTTP/1.1 {status} {reason}", the handler's headers as written except the framing
// ones (content-length, connection, transfer-encoding, which are the server's to set), then for
// a whole body "content-length: {n}", and for a streamed one "transfer-encoding: chunked"
// (HTTP/1.1) or nothing (HTTP/1.0: the body runs until the close). Last "connection: close" when
// the connection ends after the answer, as it always does after a streamed body to HTTP/1.0;
// "connection: keep-alive" when it stays open for an HTTP/1.0 client, which would otherwise take
// it as closing. A HEAD request gets the same head as the GET would.
std::string response_head(const HttpResponse& response, bool keep_alive,
                          ClientVersion client = ClientVersion::kHttp11);

// Whether a streamed body to `client` goes in chunks; otherwise it runs until the close, and the
// answer is the connection's last.
bool chunked_stream(ClientVersion client);
// What goes before one batch of `size` bytes of a streamed body (a chunk's size line, or
// nothing), after it (the chunk's end, or nothing) and after the last one (the empty chunk, or
// nothing: the orderly close ends that body). A failure mid-way is told by a body cut short of
// its last chunk, or, where the close is the end, by a reset in place of the orderly close.
std::string stream_batch_head(ClientVersion client, std::size_t size);
std::string_view stream_batch_tail(ClientVersion client);
std::string_view stream_end(ClientVersion client);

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
