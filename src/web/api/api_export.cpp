/*
 * Implements the two export requests. `create_export` resolves the columns against a schema
 * snapshot, turns the scope into a `JobRequest`, picks a file name and stores everything under a
 * random ticket. `download_export` takes that ticket, claims a run slot and posts a `DownloadJob`
 * to the pool. It then answers at once with a body stream that reads the channel the job writes.
 * The channel is what ties the two threads together. `DownloadJob` ends the body whether or not
 * the pool ever runs it.
 */
#include "web/api/api_export.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "core/json/json_object_writer.hpp"
#include "web/api/export_stream.hpp"
#include "web/api/handlers.hpp"
#include "web/api/request_json.hpp"
#include "web/http/token.hpp"
#include "web/session/export_tickets.hpp"
#include "web/session/scope.hpp"
#include "web/session/state.hpp"

namespace kesa::web {

std::expected<std::vector<Column>, ApiError> resolve_export_columns(
    const WebState& state, const SampledSchema& schema,
    const std::optional<ColumnsRequest>& columns) {
  // With no columns in the body, the export uses the session's current column list.
  if (!columns) return state.log().columns();
  if (const auto* name = std::get_if<std::string>(&columns->value)) {
    if (*name == "all") return all_field_columns(schema);
    // Any string other than "all" is refused here.
    return std::unexpected(bad_request("BAD_COLUMNS", "columns must be \"all\" or a list of ids"));
  }
  // A value that is not a string is the id list, the only other alternative this variant is read
  // as.
  const auto& ids = std::get<std::vector<std::string>>(columns->value);
  // The count limit is checked before any id is resolved. A list of 300 ids therefore fails with
  // TOO_MANY_COLUMNS even if every id is unknown.
  if (ids.size() > MAX_EXPORT_COLUMNS) {
    return std::unexpected(
        bad_request("TOO_MANY_COLUMNS", fmt::format("at most {} columns", MAX_EXPORT_COLUMNS)));
  }
  std::vector<Column> out;
  out.reserve(ids.size());
  for (const std::string& id : ids) {
    auto column = column_from_id(schema, id);
    // The first unknown id refuses the whole list; nothing is exported partially.
    if (!column) return std::unexpected(bad_request("BAD_COLUMN", "unknown column id"));
    out.push_back(std::move(*column));
  }
  return out;
}

std::string export_ticket_json(const std::string& ticket, const std::string& file_name) {
  std::string out;
  json::ObjectWriter w(out);
  // The lifetime's tick count is written as an unsigned integer under "expires_in_seconds".
  const auto lifetime = static_cast<std::uint64_t>(EXPORT_TICKET_LIFETIME.count());
  w.field("ticket", ticket).field("filename", file_name).field("expires_in_seconds", lifetime);
  w.finish();
  return out;
}

void create_export(const StateHandle& state, HttpRequest request, Respond respond) {
  auto body = read_json_body(request, read_export_request);
  if (!body) {
    respond(body.error().response());
    return;
  }
  const SchemaHandle schema = state->log().schema();
  auto columns = resolve_export_columns(*state, *schema, body->columns);
  if (!columns) {
    respond_error(respond, columns.error());
    return;
  }
  auto job = resolve_scope(*state, std::move(body->scope), body->format, std::move(*columns));
  if (!job) {
    respond_error(respond, job.error());
    return;
  }
  // The download name comes from the source's path and the chosen format.
  std::string file_name = download_file_name(state->log().source()->source->path(), body->format);
  auto ticket = random_token();
  // A token that cannot be made answers 500 IO, and nothing is stored.
  if (!ticket) {
    respond(error_response(500, "IO", ticket.error().message()));
    return;
  }
  // The answer is built before the ticket and file name are moved into the store, because after
  // the move those strings are no longer usable here.
  std::string answer = export_ticket_json(*ticket, file_name);
  // `insert` returns false when the store will not take another pending ticket. The ticket gets
  // the current time both as its creation time and as the time of the insert.
  const bool stored = state->export_tickets().insert(
      std::move(*ticket), ExportTicket{std::move(*job), std::move(file_name), MonoClock::now()},
      MonoClock::now());
  if (!stored) {
    respond(error_response(429, "TOO_MANY_EXPORTS", "too many pending exports"));
    return;
  }
  respond(json_response(std::move(answer)));
}

namespace {

// One admitted download's job as the pool holds it. Run or dropped unrun, it gives its export
// slot back before it closes the channel, so the body always ends; dropped unrun (the server is
// stopping), it ends as a failed export does, so the browser keeps no empty file as finished.
class DownloadJob {
 public:
  // Takes ownership of the request, the sending side of the channel and the admitted run slot.
  DownloadJob(StateHandle state, JobRequest request, std::shared_ptr<DownloadChannel> channel,
              RunSlot slot)
      : state_(std::move(state)),
        request_(std::move(request)),
        channel_(std::move(channel)),
        slot_(std::move(slot)) {}
  DownloadJob(const DownloadJob&) = delete;
  DownloadJob& operator=(const DownloadJob&) = delete;
  // A job destroyed after `run` does nothing here. One dropped unrun releases its slot, sends a
  // failure and closes the channel, so the reading body stream sees an end.
  ~DownloadJob() {
    if (!ran_) {
      slot_.reset();
      // Any exception from `send` is swallowed, because a destructor must not let it escape.
      try {
        // Nothing was queued, so this cannot wait.
        channel_->send(DownloadChannel::Failure{std::string(kServerStoppingText)});
      } catch (...) {
      }
      channel_->close_sending();
    }
  }

  // `ran_` is set first, so the destructor leaves the channel alone even if the export throws.
  void run() {
    ran_ = true;
    // The slot is moved into the streaming job, which from then on decides when it is given back.
    export_stream_job(*state_->log().source(), request_, channel_, std::move(slot_));
    // This clears the moved-from optional, so no slot is left held by this object.
    slot_.reset();
  }

 private:
  StateHandle state_;
  JobRequest request_;
  std::shared_ptr<DownloadChannel> channel_;
  // Optional, so that the slot can be released early or handed on.
  std::optional<RunSlot> slot_;
  bool ran_ = false;
};

}  // namespace

void download_export(const StateHandle& state, HttpRequest request, Respond respond) {
  // A missing parameter becomes empty text, which fails the ticket-shape check.
  const std::string_view text =
      request.params.empty() ? std::string_view() : std::string_view(request.params[0]);
  const ApiError unknown{404, "UNKNOWN_TICKET", "unknown or expired export"};
  // Text that cannot be a ticket is refused before the store's lock is taken, with the same 404 as
  // an expired ticket.
  if (!is_ticket_text(text)) {
    respond_error(respond, unknown);
    return;
  }
  // `take` removes the ticket. A 429 EXPORT_BUSY answer below therefore comes after the ticket has
  // already been used.
  std::optional<ExportTicket> ticket = state->export_tickets().take(text, MonoClock::now());
  if (!ticket) {
    respond_error(respond, unknown);
    return;
  }
  // Admission is bounded by the export slots. A refused download starts no job and opens no
  // channel.
  std::optional<RunSlot> slot = state->exports().try_take(state);
  if (!slot) {
    respond(error_response(429, "EXPORT_BUSY", "two exports are already running"));
    return;
  }
  auto channel = std::make_shared<DownloadChannel>();
  // The format is read before the ticket's request is moved into the job.
  const ExportFormat format = ticket->request.format;
  auto job =
      std::make_shared<DownloadJob>(state, std::move(ticket->request), channel, std::move(*slot));
  // The lambda holds the job by shared pointer. If the pool drops the lambda unrun, the job's
  // destructor ends the download with a failure.
  state->pool().post([job] { job->run(); });

  HttpResponse response;
  response.status = 200;
  response.set_header("Content-Type", std::string(export_format_info(format).content_type));
  // `file_name` is still intact, since only `ticket->request` was moved out.
  response.set_header("Content-Disposition", "attachment; filename=\"" + ticket->file_name + "\"");
  // The body stream reads the channel while the pooled job writes it.
  response.stream = std::make_shared<ExportBodyStream>(std::move(channel));
  respond(std::move(response));
}

}  // namespace kesa::web
