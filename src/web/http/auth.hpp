// The request guard and the security headers: every request of browser mode passes
// `check_request` before any handler sees it (Host, then Origin, then Sec-Fetch-Site, then the
// session token in the path; the first failure decides), and every answer, refusals included,
// leaves through `add_security_headers`.
//
// Stateless: reads only the immutable `GuardInputs` it is given. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "web/http/http.hpp"

namespace kesa::web {

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self' data:; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; "
    "form-action 'none'";

// What a request is held to: this server's own Host and Origin and the session token.
struct GuardInputs {
  std::string host;    // "127.0.0.1:{port}"
  std::string origin;  // "http://" + host
  std::string token;
};

// The first value of the (lower-case) header when it holds only visible ASCII and tabs.
std::optional<std::string_view> header_str(const HttpRequest& request, std::string_view name);

// None when the request may go on; otherwise the refusal to answer with (403 BAD_HOST,
// BAD_ORIGIN, ORIGIN_REQUIRED, CROSS_SITE, or 404 NOT_FOUND for a path without the token).
// A header the guard reads counts only when it came once: a repeated Host is BAD_HOST, a
// repeated or unreadable Origin BAD_ORIGIN, a repeated Sec-Fetch-Site CROSS_SITE.
std::optional<HttpResponse> check_request(const GuardInputs& guard, const HttpRequest& request);

// Sets the six security headers (replacing any values) and removes
// access-control-allow-origin.
void add_security_headers(HttpResponse& response);

}  // namespace kesa::web
