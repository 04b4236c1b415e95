/*
 * Builds the bytes around an answer: the head with the server's own framing headers, the framing
 * of each batch of a streamed body (empty for HTTP/1.0), and the check of a request's transfer
 * codings. The head and the batch functions all decide through chunked_stream, so a head that
 * announces chunks is followed by chunked batches.
 */
#include "web/http/http_framing.hpp"

#include <boost/beast/http/status.hpp>
#include <cstdio>

#include "core/text/ascii.hpp"

namespace kesa::web {
namespace {

// The framing headers, which the server writes itself whatever the handler set.
bool framing_header(std::string_view name) {
  return ascii_iequals(name, "content-length") || ascii_iequals(name, "connection") ||
         ascii_iequals(name, "transfer-encoding");
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string_view whole_body(const HttpResponse& response) {
  return response.static_body.empty() ? std::string_view(response.body) : response.static_body;
}

std::string response_head(const HttpResponse& response, bool keep_alive, ClientVersion client) {
  namespace http = boost::beast::http;
  std::string head = "HTTP/1.1 ";
  head += std::to_string(response.status);
  head += ' ';
  // The status line says HTTP/1.1 whatever the client's version; the reason phrase is Beast's for
  // the code.
  head += http::obsolete_reason(static_cast<http::status>(response.status));
  head += "\r\n";
  for (const Header& h : response.headers) {
    if (framing_header(h.name)) continue;
    head += h.name;
    head += ": ";
    head += h.value;
    head += "\r\n";
  }
  if (!response.stream) {
    // The length of what whole_body sends, so static_body counts when set: a 5-byte body gives
    // "content-length: 5".
    head += "content-length: ";
    head += std::to_string(whole_body(response).size());
    head += "\r\n";
  } else if (chunked_stream(client)) {
    head += "transfer-encoding: chunked\r\n";
  } else {
    // With neither a length nor chunks, only the close can end a stream to HTTP/1.0, so its
    // connection cannot stay open.
    keep_alive = false;
  }
  if (!keep_alive) {
    head += "connection: close\r\n";
  } else if (client == ClientVersion::kHttp10) {
    head += "connection: keep-alive\r\n";
  }
  head += "\r\n";
  return head;
}

bool chunked_stream(ClientVersion client) { return client == ClientVersion::kHttp11; }

std::string stream_batch_head(ClientVersion client, std::size_t size) {
  return chunked_stream(client) ? chunk_size_line(size) : std::string();
}

std::string_view stream_batch_tail(ClientVersion client) {
  return chunked_stream(client) ? kChunkEnd : std::string_view();
}

std::string_view stream_end(ClientVersion client) {
  return chunked_stream(client) ? kLastChunk : std::string_view();
}

std::string chunk_size_line(std::size_t size) {
  char line[24];
  // A size of 300 gives "12c\r\n"; 24 bytes hold the 16 hex digits of a 64-bit size, CRLF and the
  // terminator.
  const int n = std::snprintf(line, sizeof line, "%zx\r\n", size);
  return std::string(line, static_cast<std::size_t>(n));
}

bool plain_or_chunked(const std::vector<Header>& headers) {
  std::size_t codings = 0;
  bool chunked = false;
  for (const Header& header : headers) {
    if (header.name != "transfer-encoding") continue;
    std::string_view list = header.value;
    while (!list.empty()) {
      const std::size_t comma = list.find(',');
      const std::string_view coding = trim_blanks(list.substr(0, comma));
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      if (coding.empty()) continue;
      ++codings;
      // This is kept for the last item only, and more than one coding fails anyway: "gzip,
      // chunked" is refused, while no header at all passes.
      chunked = ascii_iequals(coding, "chunked");
    }
  }
  return codings == 0 || (codings == 1 && chunked);
}

}  // namespace kesa::web
