/*
 * Provides case-insensitive header lookup and replacement on responses, and builders for
 * plain-text and JSON answers that set the content type.
 */
#include "web/http.hpp"

#include <algorithm>
#include <cctype>

namespace kesa::web {
namespace {
// Folds each byte as unsigned char through tolower. `ranges::equal` also requires equal length, so
// "Host" matches "host" but not "hosts".
bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}
}  // namespace

void HttpResponse::set_header(std::string_view name, std::string value) {
  // Every header with the same name, in any case, is removed first, so the name appears once, at
  // the end of the list.
  std::erase_if(headers, [&](const Header& h) { return same_name(h.name, name); });
  headers.push_back({std::string(name), std::move(value)});
}

// Returns the first match, or null when no header has that name.
const std::string* HttpResponse::header(std::string_view name) const {
  for (const Header& h : headers) {
    if (same_name(h.name, name)) return &h.value;
  }
  return nullptr;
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
