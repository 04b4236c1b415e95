// The request guard and the security headers: every request of browser mode passes
// `check_request` before any handler sees it (Host, then Origin, then Sec-Fetch-Site, then the
// session token in the path; the first failure decides), and every answer, refusals included,
// leaves through `add_security_headers`.
//
// Stateless: reads only the immutable `host`, `origin` and `token` of the state. Any thread.
#pragma once

#include <optional>
#include <string_view>

#include "web/http/http.hpp"
#include "web/session/state.hpp"

namespace kesa::web {

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self' data:; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; "
    "form-action 'none'";

// The first value of the (lower-case) header when it holds only visible ASCII and tabs.
std::optional<std::string_view> header_str(const HttpRequest& request, std::string_view name);

// None when the request may go on; otherwise the refusal to answer with (403 BAD_HOST,
// BAD_ORIGIN, ORIGIN_REQUIRED, CROSS_SITE, or 404 NOT_FOUND for a path without the token).
std::optional<HttpResponse> check_request(const WebState& state, const HttpRequest& request);

// Sets the six security headers (replacing any values) and removes
// access-control-allow-origin.
void add_security_headers(HttpResponse& response);

}  // namespace kesa::web
