#include "web/http/auth.hpp"

#include <algorithm>

#include "web/http/api_error.hpp"
#include "web/http/token.hpp"

namespace kesa::web {
namespace {

bool visible_ascii(std::string_view value) {
  return std::ranges::all_of(value, [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 32 && u <= 126);
  });
}

HttpResponse rejected(std::string_view code) {
  return error_response(403, code, "request rejected");
}

// The path begins with "/s/" and the token, followed by "/" or nothing.
bool path_has_token(std::string_view path, std::string_view token) {
  if (path.empty()) path = "/";
  if (path.size() <= 2 || !path.starts_with("/s/")) return false;
  std::string_view rest = path.substr(3);
  std::string_view segment = rest.substr(0, rest.find('/'));
  return segment.size() == token.size() && constant_time_equal(segment, token);
}

// How often a header came, and its value when it came once and is readable (`header_str`).
struct SoleHeader {
  std::size_t count = 0;
  std::optional<std::string_view> value;
};

SoleHeader sole_header(const HttpRequest& request, std::string_view name) {
  SoleHeader found;
  for (const Header& h : request.headers) {
    if (h.name != name) continue;
    ++found.count;
    if (visible_ascii(h.value)) found.value = h.value;
  }
  if (found.count != 1) found.value.reset();
  return found;
}

}  // namespace

std::optional<std::string_view> header_str(const HttpRequest& request, std::string_view name) {
  const std::string* value = request.header(name);
  if (value == nullptr || !visible_ascii(*value)) return std::nullopt;
  return std::string_view(*value);
}

std::optional<HttpResponse> check_request(const GuardInputs& guard, const HttpRequest& request) {
  auto host = sole_header(request, "host");
  // A client may leave out the default port: "127.0.0.1" is the same host on port 80.
  bool same_host = host.value && (*host.value == guard.host ||
                                  (*host.value == "127.0.0.1" && guard.host == "127.0.0.1:80"));
  if (!same_host) return rejected("BAD_HOST");

  // An Origin that is there but unreadable, or sent twice, names no origin we could trust: it
  // is foreign, never taken as absent (which would let a GET through).
  auto origin = sole_header(request, "origin");
  if (origin.count > 0 && origin.value != guard.origin) return rejected("BAD_ORIGIN");
  if (origin.count == 0 && request.method != "GET" && request.method != "HEAD") {
    return rejected("ORIGIN_REQUIRED");
  }

  // Two values might hide "cross-site" behind the first one.
  auto site = sole_header(request, "sec-fetch-site");
  if (site.count > 1 || site.value == "cross-site") return rejected("CROSS_SITE");

  if (!path_has_token(request.path, guard.token)) return error_response(not_found());
  return std::nullopt;
}

void add_security_headers(HttpResponse& response) {
  response.set_header("content-security-policy", std::string(kContentSecurityPolicy));
  response.set_header("x-content-type-options", "nosniff");
  response.set_header("referrer-policy", "no-referrer");
  response.set_header("cache-control", "no-store");
  response.set_header("x-frame-options", "DENY");
  response.set_header("cross-origin-resource-policy", "same-origin");
  std::erase_if(response.headers, [](const Header& h) {
    return h.name.size() == 27 &&
           std::ranges::equal(
               h.name, std::string_view("access-control-allow-origin"),
               [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  });
}

}  // namespace kesa::web
