/*
 * Answers view count requests. The id "all" is answered from a snapshot of the line index's
 * progress. Any other id is first looked up as a view. Under the view store's lock, the entry's
 * count worker is started if it has none, and its progress is read. Each request only reads
 * progress, so the counting happens on the worker and never on the request's thread.
 */
#include "web/api/api_count.hpp"

#include "core/json/json_object_writer.hpp"
#include "web/api/handlers.hpp"
#include "web/http/api_error.hpp"
#include "web/session/state.hpp"

namespace kesa::web {

std::string count_json(std::uint64_t visible, bool complete) {
  std::string out;
  json::ObjectWriter w(out);
  w.field("visible", visible).field("complete", complete);
  w.finish();
  return out;
}

std::string all_count_json(const IndexProgress& progress) {
  // A count is complete exactly when the index knows its total. With 500 lines counted and no
  // total, the body is {"visible":500,"complete":false}; once the total is 1200, it is
  // {"visible":1200,"complete":true}.
  return count_json(progress.total_lines.value_or(progress.lines_counted),
                    progress.total_lines.has_value());
}

void count_view(const StateHandle& state, HttpRequest request, Respond respond) {
  // A missing parameter becomes an empty id, which is left to `lookup_view` to refuse.
  const std::string id = request.params.empty() ? std::string() : request.params[0];
  if (id == "all") {
    const IndexProgress progress = state->log().source()->index->progress();
    // A stopped index never completes: its error, rather than "not complete" for ever.
    if (progress.error && !progress.total_lines) {
      respond(error_response(500, "IO", *progress.error));
      return;
    }
    respond(json_response(all_count_json(progress)));
    return;
  }
  // The lookup and the store access are two steps, so the entry can leave the store in between;
  // that case is the 404 below.
  auto view = lookup_view(*state, id);
  if (!view) {
    respond_error(respond, view.error());
    return;
  }
  CountProgress progress;
  // `with_entry` returns false when no entry holds `id`, and then the callback does not run.
  const bool stored = state->views().with_entry(id, [&](ViewEntry& entry) {
    // Under the store's lock, so two first requests start one thread.
    if (!entry.count) {
      // The worker is given the log's source and a `ViewFilter` built from the looked-up view.
      entry.count.emplace(
          start_owned_count(state->log().source(), std::make_shared<ViewFilter>(*view)));
    }
    progress = entry.count->read();
  });
  if (!stored) {
    respond(error_response(404, "UNKNOWN_VIEW", "unknown view"));
    return;
  }
  // An error from the worker takes precedence over whatever count it reached.
  if (progress.error) {
    respond(error_response(500, "IO", *progress.error));
    return;
  }
  respond(json_response(count_json(progress.count, progress.done)));
}

}  // namespace kesa::web
