/*
 * Lets handlers set and read response headers without regard to case, splits a request target into
 * path and query (an absolute form's authority replacing the host header), and builds plain-text
 * and JSON answers.
 */
#include "web/http/http.hpp"

#include <algorithm>
#include <cctype>

namespace kesa::web {
namespace {
bool same_name(std::string_view a, std::string_view b) {
  // Lengths must match and each byte must be equal after tolower, so "Content-Type" matches
  // "content-type".
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}
}  // namespace

void HttpResponse::set_header(std::string_view name, std::string value) {
  // Erasing first leaves exactly one header of that name, now last, whatever case the old ones
  // used.
  std::erase_if(headers, [&](const Header& h) { return same_name(h.name, name); });
  headers.push_back({std::string(name), std::move(value)});
}

const std::string* HttpResponse::header(std::string_view name) const {
  for (const Header& h : headers) {
    if (same_name(h.name, name)) return &h.value;
  }
  return nullptr;
}

void set_request_target(HttpRequest& request, std::string_view target) {
  constexpr std::string_view kScheme = "http://";
  if (target.size() >= kScheme.size() && same_name(target.substr(0, kScheme.size()), kScheme)) {
    target.remove_prefix(kScheme.size());
    const std::size_t end = target.find_first_of("/?");
    std::string authority(target.substr(0, end));
    target = end == std::string_view::npos ? std::string_view() : target.substr(end);
    // Request header names are lower case, so this removes every Host header before the authority
    // stands in for it.
    std::erase_if(request.headers, [](const Header& h) { return h.name == "host"; });
    request.headers.push_back({"host", std::move(authority)});
  }
  const std::size_t q = target.find('?');
  request.path = std::string(target.substr(0, q));
  request.query = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
}

HttpResponse text_response(unsigned status, std::string text) {
  HttpResponse response;
  response.status = status;
  response.set_header("content-type", "text/plain; charset=utf-8");
  response.body = std::move(text);
  return response;
}

HttpResponse json_response(std::string body, unsigned status) {
  HttpResponse response;
  response.status = status;
  response.set_header("content-type", "application/json");
  response.body = std::move(body);
  return response;
}

}  // namespace kesa::web
