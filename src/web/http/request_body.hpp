// What a request body must be before a handler decodes it: JSON by its Content-Type
// (application/json or application/{name}+json, with well-formed parameters) and no longer than
// MAX_BODY_BYTES, the limit the server also reads bodies to. Both refusals are plain text.
//
// Stateless; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "web/http/http.hpp"

namespace kesa::web {

// Request bodies above this many bytes are refused with 413.
inline constexpr std::size_t MAX_BODY_BYTES = 65536;

// A body refused: the status and the whole plain-text answer.
struct BodyRefusal {
  unsigned status = 400;
  std::string text;

  HttpResponse response() const { return text_response(status, text); }
  bool operator==(const BodyRefusal&) const = default;
};

// Whether the request's Content-Type is application/json or application/{name}+json.
bool has_json_content_type(const HttpRequest& request);
// The refusal of a body that is not JSON (415).
BodyRefusal not_json_refusal();
// The refusal of a body over MAX_BODY_BYTES (413).
BodyRefusal too_large_refusal();
// The checks before decoding: a JSON content type (415), then the size limit (413).
std::optional<BodyRefusal> check_json_request(const HttpRequest& request);

}  // namespace kesa::web
