/*
 * Checks a request before its JSON body is decoded. The Content-Type is parsed into type, subtype
 * and parameters by HTTP's token rules, and only application/json or a +json subtype passes. The
 * body's size is then compared with MAX_BODY_BYTES. Each refusal is a fixed status and text.
 */
#include "web/http/request_body.hpp"

#include <algorithm>
#include <string_view>

#include "core/text/ascii.hpp"

namespace kesa::web {
namespace {

bool is_tchar(char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  // Letters, digits and these marks make a token: "vnd.a+json" is one, "a b" is not.
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) { return !s.empty() && std::ranges::all_of(s, is_tchar); }

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A parameter "name=value" (value a token or a quoted string); white space around "=" is not
// allowed, around the whole parameter it is.
bool valid_parameter(std::string_view param) {
  const std::size_t eq = param.find('=');
  // The name must be a token up to the first "=", so "charset =utf-8" fails on its space.
  if (eq == std::string_view::npos || !is_token(param.substr(0, eq))) return false;
  std::string_view value = param.substr(eq + 1);
  if (is_token(value)) return true;
  // Otherwise it must be a quoted string: a '"' at each end, and inside, a '"' only right after a
  // backslash, which skips the next character.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return false;
  value = value.substr(1, value.size() - 2);
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '"') return false;
    if (value[i] == '\\') ++i;
  }
  return true;
}

// application/json or application/{name}+json, any case, with well-formed parameters.
bool is_json_media_type(std::string_view value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    // Any control byte but tab, or any byte past ASCII, refuses the whole value.
    if (c != '\t' && (byte < 0x20 || byte > 0x7e)) return false;
  }
  std::size_t semi = value.find(';');
  const std::string_view essence = trim_ows(value.substr(0, semi));
  const std::size_t slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view type = essence.substr(0, slash);
  const std::string_view subtype = essence.substr(slash + 1);
  if (!is_token(type) || !is_token(subtype)) return false;
  while (semi != std::string_view::npos) {
    value = value.substr(semi + 1);
    semi = value.find(';');
    const std::string_view param = trim_ows(value.substr(0, semi));
    // So "application/json;" passes, while an empty parameter in the middle, as in "a/b;;c=d",
    // fails valid_parameter.
    if (param.empty() && semi == std::string_view::npos) break;  // a trailing ";"
    if (!valid_parameter(param)) return false;
  }
  if (!ascii_iequals(type, "application")) return false;
  if (ascii_iequals(subtype, "json")) return true;
  const std::size_t plus = subtype.rfind('+');
  // Case aside, the suffix is what follows the last "+": "Application/VND.x+JSON" passes,
  // "application/jsonx" does not.
  return plus != std::string_view::npos && ascii_iequals(subtype.substr(plus + 1), "json");
}

}  // namespace

bool has_json_content_type(const HttpRequest& request) {
  const std::string* type = request.header("content-type");
  return type != nullptr && is_json_media_type(*type);
}

BodyRefusal not_json_refusal() {
  return BodyRefusal{415, "Expected request with `Content-Type: application/json`"};
}

BodyRefusal too_large_refusal() {
  return BodyRefusal{413, "Failed to buffer the request body: length limit exceeded"};
}

std::optional<BodyRefusal> check_json_request(const HttpRequest& request) {
  // The type is checked first, so an over-long body that is not JSON gets 415, not 413.
  if (!has_json_content_type(request)) return not_json_refusal();
  if (request.body.size() > MAX_BODY_BYTES) return too_large_refusal();
  return std::nullopt;
}

}  // namespace kesa::web
