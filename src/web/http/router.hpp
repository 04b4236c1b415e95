// The route table of browser mode and the layer around it. `Router::handle` takes one parsed
// request through, in this order: match the path (exact segments below "/s/{token}"; a
// parameter matches one whole non-empty segment and is handed over percent-decoded), run the
// guard, then answer with the matched handler, the 405 wrong-method answer (empty body, Allow)
// or the JSON 404 fallback. Every answer, refusals included, leaves with the security headers.
//
// Its routes are added by browser mode's wiring (web/routes.hpp) before it is shared; from then
// on it is immutable and used from both I/O workers at once.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/http/auth.hpp"
#include "web/http/http.hpp"

namespace kesa::web {

// The handler of one route. The router has matched the path and the method, the guard has
// accepted the request, and `request.params` holds the route's path parameters
// (percent-decoded). It calls `respond` exactly once, possibly from a blocking-pool job; it never
// blocks the calling I/O thread. HEAD is answered by the GET handler (the server drops the body).
using RouteHandler = std::function<void(HttpRequest request, Respond respond)>;

class Router {
 public:
  explicit Router(GuardInputs guard);

  // Adds a route: `path` is split at "/", and a segment "{}" is a parameter. `reads_body`: the
  // handler decodes a JSON body.
  void add(std::string method, std::string_view path, RouteHandler handler,
           bool reads_body = false);

  // `body_over_limit`: the request announced or sent a body over the 64 KiB limit, which the
  // server did not read; a route that takes a body answers 415 when it is not JSON, else 413.
  void handle(HttpRequest request, bool body_over_limit, Respond respond) const;

  // Asked by the server once the head of a request with a body has arrived: whether the body
  // is to be read. Only a request that passes the guard, finds a route that decodes a body and
  // says its body is JSON has its body read; any other body is dropped unread, since its answer
  // (a refusal, a 415, or a handler that ignores bodies) does not depend on it.
  bool takes_body(const HttpRequest& head) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::optional<std::string>> segments;  // none: a parameter
    RouteHandler handler;
    bool reads_body = false;
  };
  struct Match {
    const Route* route = nullptr;
    std::string allow;  // the path exists with another method
    std::vector<std::string> params;
    std::optional<std::string> bad_param;  // a parameter that does not decode to text
  };

  Match match(const HttpRequest& request) const;

  GuardInputs guard_;
  std::vector<Route> routes_;
};

// Percent-decodes one path segment ("%" and two hex digits; anything else is kept as it is);
// none when the result is not valid UTF-8.
std::optional<std::string> percent_decode_segment(std::string_view segment);

}  // namespace kesa::web
