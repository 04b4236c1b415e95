// `ApiError`: the status, upper-case code and message of every failure that browser mode
// answers as JSON, and the one way it is rendered: {"error":{"code":...,"message":...}} with
// content type "application/json". The security headers are added on the way out by the guard
// layer, not here. Plain data; made and rendered on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/record/record.hpp"
#include "core/source/source.hpp"
#include "web/http/http.hpp"

namespace kesa::web {

struct ApiError {
  std::uint16_t status = 500;
  std::string code;  // e.g. "NOT_FOUND"
  std::string text;  // sent unchanged

  const std::string& message() const { return text; }
  bool operator==(const ApiError&) const = default;
};

// The compact body {"error":{"code":"...","message":"..."}}.
std::string error_body(std::string_view code, std::string_view message);
// The answer: `status`, content-type "application/json", the body above.
HttpResponse error_response(unsigned status, std::string_view code, std::string_view message);
HttpResponse error_response(const ApiError& error);
// Answers `error` through `respond`.
void respond_error(const Respond& respond, const ApiError& error);

// 400 with that code and message.
ApiError bad_request(std::string_view code, std::string message);
// 500 "IO": the stale-record text, or the source error's text.
ApiError api_error_from_record_error(const RecordError& error);
// 500 "IO" with the source error's text.
ApiError api_error_from_source_error(const SourceError& error);
// 500 "INTERNAL" "internal error": a blocking job that failed or never ran.
ApiError internal_error();
// 404 "NOT_FOUND" "not found".
ApiError not_found();
// 429 "BUSY" "too many concurrent scans; retry": every scan permit is taken.
ApiError busy();
// 429 "BUSY" "too many large answers not yet read by their clients; retry": the answer does not
// fit in the budget of answers held for clients (answer_budget.hpp).
ApiError answers_busy();

}  // namespace kesa::web
