/*
 * Routes a parsed request. handle wraps the answer callback with the security headers, runs the
 * guard, and marks every later answer as past it. It then matches the path against the routes in
 * the order they were added, and answers 405, 404, 400, 413 or 415, or calls the handler.
 * takes_body repeats the guard and the match on a head, so a body is read only when handle would
 * use it.
 */
#include "web/http/router.hpp"

#include "core/text/utf8.hpp"
#include "web/http/api_error.hpp"
#include "web/http/request_body.hpp"

namespace kesa::web {
namespace {

std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> segments;
  // One leading "/" is dropped and every other "/" splits, so "/" gives one empty segment and
  // "/a//b/" gives "a", "", "b", "".
  if (path.starts_with('/')) path.remove_prefix(1);
  for (;;) {
    std::size_t slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Wraps the answer callback so every answer leaves through the security headers.
Respond with_security_headers(Respond respond) {
  return [respond = std::move(respond)](HttpResponse response) {
    add_security_headers(response);
    respond(std::move(response));
  };
}

}  // namespace

std::optional<std::string> percent_decode_segment(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  for (std::size_t i = 0; i < segment.size(); ++i) {
    // A "%" needs two characters after it that are both hex; "%zz" or a trailing "%4" is kept as
    // written.
    if (segment[i] == '%' && i + 2 < segment.size()) {
      int hi = hex_value(segment[i + 1]);
      int lo = hex_value(segment[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(segment[i]);
  }
  // Decoding can produce bytes that are not text, as "%ff" does, and such a segment is refused.
  if (!is_valid_utf8(out)) return std::nullopt;
  return out;
}

Router::Router(GuardInputs guard) : guard_(std::move(guard)) {}

void Router::add(std::string method, std::string_view path, RouteHandler handler, bool reads_body) {
  Route route{std::move(method), {}, std::move(handler), reads_body};
  for (std::string_view segment : split_path(path)) {
    if (segment == "{}") {
      route.segments.emplace_back(std::nullopt);
    } else {
      route.segments.emplace_back(std::string(segment));
    }
  }
  routes_.push_back(std::move(route));
}

Router::Match Router::match(const HttpRequest& request) const {
  Match found;
  const std::string_view path = request.path.empty() ? std::string_view("/") : request.path;
  std::vector<std::string_view> segments = split_path(path);
  const std::string_view method =
      request.method == "HEAD" ? std::string_view("GET") : std::string_view(request.method);
  for (const Route& route : routes_) {
    if (route.segments.size() != segments.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < segments.size() && same; ++i) {
      // A literal must equal the raw, undecoded segment; a parameter takes any non-empty segment.
      same = route.segments[i] ? *route.segments[i] == segments[i] : !segments[i].empty();
    }
    if (!same) continue;
    if (route.method != method) {
      // The search goes on after a method mismatch; if no route fits the method, Allow holds the
      // last mismatched route's method, or "GET, HEAD" when that method is GET.
      found.allow = route.method == "GET" ? "GET, HEAD" : route.method;
      continue;
    }
    found.route = &route;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      if (route.segments[i]) continue;
      auto decoded = percent_decode_segment(segments[i]);
      // The route still counts as found, so handle answers 400, not 404.
      if (!decoded) {
        found.bad_param = std::string(segments[i]);
        break;
      }
      found.params.push_back(std::move(*decoded));
    }
    return found;
  }
  return found;
}

void Router::handle(HttpRequest request, bool body_over_limit, Respond respond) const {
  respond = with_security_headers(std::move(respond));
  if (auto refusal = check_request(guard_, request)) {
    respond(std::move(*refusal));
    return;
  }
  // This wrapper is added only after the guard has passed, so the refusals above never carry
  // passed_guard.
  respond = [respond = std::move(respond)](HttpResponse answer) {
    answer.passed_guard = true;
    respond(std::move(answer));
  };
  Match found = match(request);
  if (!found.route) {
    if (!found.allow.empty()) {
      HttpResponse answer;
      answer.status = 405;
      answer.set_header("allow", found.allow);
      respond(std::move(answer));
    } else {
      respond(error_response(not_found()));
    }
    return;
  }
  if (found.bad_param) {
    respond(text_response(400, "Invalid URL: a path segment is not valid UTF-8"));
    return;
  }
  if (body_over_limit && found.route->reads_body) {
    // The body was not read, so the declared type decides, as in check_json_request: JSON gets
    // 413, anything else 415.
    const BodyRefusal refusal =
        has_json_content_type(request) ? too_large_refusal() : not_json_refusal();
    respond(refusal.response());
    return;
  }
  request.params = std::move(found.params);
  try {
    // respond is an lvalue here, so the handler gets a copy and the wrapper stays usable for the
    // 500 below.
    found.route->handler(std::move(request), respond);
  } catch (...) {
    // A handler that failed before answering; if it had answered, the server drops this one.
    respond(error_response(internal_error()));
  }
}

bool Router::takes_body(const HttpRequest& head) const {
  if (check_request(guard_, head)) return false;
  const Match found = match(head);
  return found.route != nullptr && found.route->reads_body && !found.bad_param &&
         has_json_content_type(head);
}

}  // namespace kesa::web
