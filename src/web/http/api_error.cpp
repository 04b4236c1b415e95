/*
 * Builds API error values and renders them as JSON answers. `error_body` writes the nested error
 * object, `error_response` wraps it with a status and JSON content type, and the helpers below fix
 * the status, code and text for each failure.
 */
#include "web/http/api_error.hpp"

#include "core/json/json_object_writer.hpp"

namespace kesa::web {

std::string error_body(std::string_view code, std::string_view message) {
  std::string body;
  json::ObjectWriter w(body);
  w.begin_object("error").field("code", code).field("message", message).end_object();
  w.finish();
  return body;
}

HttpResponse error_response(unsigned status, std::string_view code, std::string_view message) {
  return json_response(error_body(code, message), status);
}

HttpResponse error_response(const ApiError& error) {
  return error_response(error.status, error.code, error.text);
}

void respond_error(const Respond& respond, const ApiError& error) {
  respond(error_response(error));
}

ApiError bad_request(std::string_view code, std::string message) {
  return {400, std::string(code), std::move(message)};
}

// The record error's own message is sent as the text, under 500 "IO".
ApiError api_error_from_record_error(const RecordError& error) {
  return {500, "IO", error.message()};
}

ApiError api_error_from_source_error(const SourceError& error) {
  return {500, "IO", error.message()};
}

ApiError internal_error() { return {500, "INTERNAL", "internal error"}; }

ApiError not_found() { return {404, "NOT_FOUND", "not found"}; }

// This and `answers_busy` share status 429 and code "BUSY"; only their messages differ.
ApiError busy() { return {429, "BUSY", "too many concurrent scans; retry"}; }
ApiError answers_busy() {
  return {429, "BUSY", "too many large answers not yet read by their clients; retry"};
}

}  // namespace kesa::web
