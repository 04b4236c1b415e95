/*
 * Answers a copy request with the original lines of a scope as JSON text. `copy_scope` reads and
 * checks the body and resolves the scope into a `JobRequest` on the request's thread. It then
 * hands the request to a blocking job, which builds the text with `copy_job` and writes it with
 * `copy_json`. Export failures are mapped onto API errors at the end, where too-large is the only
 * case kept apart from I/O.
 */
#include "web/api/api_copy.hpp"

#include <atomic>
#include <memory>

#include "core/json/json_object_writer.hpp"
#include "web/api/handlers.hpp"
#include "web/api/request_json.hpp"
#include "web/api/selection_request_json.hpp"
#include "web/session/scope.hpp"
#include "web/session/state.hpp"

namespace kesa::web {

std::expected<CopyOutput, ApiError> copy_job(const JobRequest& request, const WebState& state,
                                             const std::atomic<bool>& cancel) {
  // The client-gone flag is passed down as `cancel`, so a client that leaves cuts the build short.
  auto output = build_copy_text(*state.log().source(), request, cancel);
  if (output) return std::move(*output);
  // Only `kTooLarge` gets its own code; any other export error, a cancelled build among them,
  // answers 500 IO.
  if (output.error().kind == ExportError::Kind::kTooLarge) {
    return std::unexpected(ApiError{413, "COPY_TOO_LARGE", output.error().message()});
  }
  return std::unexpected(ApiError{500, "IO", output.error().message()});
}

std::string copy_json(const CopyOutput& output) {
  std::string out;
  json::ObjectWriter w(out);
  w.field("text", output.text).field("records", output.records).field("lossy", output.lossy);
  w.finish();
  return out;
}

void copy_scope(const StateHandle& state, HttpRequest request, Respond respond) {
  auto body = read_json_body(request, read_copy_request);
  if (!body) {
    respond(body.error().response());
    return;
  }
  // The format is JSON Lines and the column list is empty, because the copy writes the records'
  // original lines and no columns.
  auto job = resolve_scope(*state, std::move(body->scope), ExportFormat::kJsonl, {});
  if (!job) {
    respond_error(respond, job.error());
    return;
  }
  // The resolved request sits behind a shared pointer that the job's lambda captures by value,
  // together with the state handle.
  auto shared = std::make_shared<JobRequest>(std::move(*job));
  run_blocking(*state, request.client_gone, std::move(respond),
               [state, shared, gone = request.client_gone] {
                 auto output = copy_job(*shared, *state, *gone);
                 if (!output) return error_response(output.error());
                 return json_response(copy_json(*output));
               });
}

}  // namespace kesa::web
