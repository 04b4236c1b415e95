/*
 * Serves selection sessions: opening one, reporting its status, and changing it by a batch of
 * actions. A batch request is parsed and weighed on the I/O worker, then pushed onto the session's
 * SelectionBatchQueue. At its turn, run_batch fetches the stored selection and applies each action
 * in order through set_marks, add_range or select_view. Only when all succeed is the result
 * stored, together with a new background count when the selection needs one. The session store is
 * entered only briefly: to find or create the queue, to fetch the selection, and to store the
 * result and render the status under one hold.
 */
#include "web/api/api_selection_actions.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/json/json_object_writer.hpp"
#include "core/workers/count_worker.hpp"
#include "web/api/handlers.hpp"
#include "web/api/request_json.hpp"
#include "web/session/selection_store.hpp"
#include "web/session/state.hpp"
#include "web/session/text_forms.hpp"
#include "web/session/view_store.hpp"

namespace kesa::web {
namespace {

// Every refusal by the Selection itself becomes 409 SELECTION with the selection's own message.
// This keeps it apart from the id and view errors, which the lookups return unchanged.
ApiError selection_refused(const SelectionError& error) {
  return ApiError{409, "SELECTION", error.message()};
}

// One answer for a session that never existed and for one purged since, used by the status, batch
// and store steps alike.
const ApiError kUnknownSelection{404, "UNKNOWN_SELECTION", "unknown or expired selection"};

// Marks or unmarks each record of `ids`, skipping those already in the wanted state.
std::expected<void, ApiError> set_marks(Selection& selection, std::uint64_t generation,
                                        const std::vector<std::string>& ids, bool selected,
                                        const WebState& state) {
  // Each id is resolved by reading its record, so a mark list of 1000 ids means up to 1000 record
  // reads. The first failing id ends the loop; the marks made before it are only in this working
  // selection, which the caller then drops.
  for (const std::string& id : ids) {
    auto line = resolve_mark_id(state, id);
    if (!line) return std::unexpected(std::move(line.error()));
    const ScanLine scan = line->scan_line();
    // When the line is already in the wanted state it is skipped, so toggle_mark only ever flips
    // toward that state. A duplicate id in one list is therefore harmless: its second occurrence
    // finds the line already marked or unmarked.
    if (selection.contains(scan) == selected) continue;
    if (auto toggled = selection.toggle_mark(generation, scan); !toggled) {
      return std::unexpected(selection_refused(toggled.error()));
    }
  }
  return {};
}

std::expected<void, ApiError> add_range(Selection& selection, std::uint64_t generation,
                                        const Action::Range& range, WebState& state) {
  const Source& source = *state.log().source()->source;
  // Both ends are parsed before any view is looked up, so a bad id is reported ahead of an unknown
  // view. Only the offsets of the ids are used; their records are not read here.
  auto first = parse_record_id(source, range.first);
  if (!first) return std::unexpected(std::move(first.error()));
  auto last = parse_record_id(source, range.last);
  if (!last) return std::unexpected(std::move(last.error()));
  // Stays default-constructed when the range names no view, and is passed on as it is.
  CompiledViewHandle view;
  if (range.view_id) {
    auto found = lookup_view(state, *range.view_id);
    if (!found) return std::unexpected(std::move(found.error()));
    view = std::move(*found);
  }
  if (auto added = selection.add_range(generation, first->offset, last->offset, std::move(view));
      !added) {
    return std::unexpected(selection_refused(added.error()));
  }
  return {};
}

std::expected<void, ApiError> select_view(Selection& selection, std::uint64_t generation,
                                          const Action::SelectView& action, WebState& state) {
  auto view = lookup_view(state, action.view_id);
  if (!view) return std::unexpected(std::move(view.error()));
  // The view is selected up to the source's length as the batch runs, so the selection is bounded
  // by the bytes present at that moment.
  const std::uint64_t upto = state.log().source()->source->len();
  if (auto added = selection.select_view(generation, std::move(*view), upto); !added) {
    return std::unexpected(selection_refused(added.error()));
  }
  return {};
}

// One batch applied to its session's selection, run by the session's queue after the batches
// before it.
HttpResponse run_batch(const StateHandle& state, const std::string& id,
                       std::vector<Action> actions) {
  // The selection is fetched at the batch's turn, not when the request arrived, so it already
  // holds every earlier batch's stored result. A session purged meanwhile yields the lookup's
  // error.
  auto selection = lookup_selection(*state, id);
  if (!selection) return error_response(selection.error());
  auto changed = apply_selection_actions_job(std::move(*selection), std::move(actions), *state);
  if (!changed) return error_response(changed.error());

  // The new count replaces the session's, which stops; when the session was purged while the
  // batch ran, the new one stops as it goes out of scope.
  std::optional<OwnedCount> count;
  // A selection of marks only is answered from marked_only_count in selection_status_json, so no
  // count is started for it. The empty optional then replaces any earlier count when stored.
  if (!changed->ranges().empty() || !changed->snapshots().empty()) {
    // The count works on its own clone, shared read-only, so later batches can replace the
    // session's selection without touching the selection being counted.
    auto counted = std::make_shared<const Selection>(changed->clone());
    count.emplace(start_owned_count(state->log().source(),
                                    std::make_shared<SelectionFilter>(std::move(counted))));
  }
  std::string status;
  // Count, selection and status are set and rendered in one callback, under one hold of the store.
  // The status returned therefore describes exactly what was stored.
  const bool stored = state->selections().with_session(id, true, [&](SelectionSession& session) {
    session.count = std::move(count);
    session.selection = std::move(*changed);
    status = selection_status_json(session);
  });
  // The batch's result is discarded and the client gets the same 404 as for an unknown id.
  if (!stored) return error_response(kUnknownSelection);
  return json_response(std::move(status));
}

}  // namespace

// The action count is checked first, so many empty mark lists are refused at once. Then weights
// are summed, stopping as soon as the total passes the cap. Example: a mark of 600 ids, an unmark
// of 401 ids, then a clear: 600, then 1001, which exceeds 1000, so the answer is true before the
// clear is weighed. A single mark of exactly 1000 ids passes.
bool batch_too_large(const std::vector<Action>& actions) {
  if (actions.size() > MAX_BATCH_WEIGHT) return true;
  std::size_t weight = 0;
  for (const Action& action : actions) {
    if (const auto* mark = std::get_if<Action::Mark>(&action.value)) {
      weight += mark->ids.size();
    } else if (const auto* unmark = std::get_if<Action::Unmark>(&action.value)) {
      weight += unmark->ids.size();
    } else {
      weight += 1;
    }
    if (weight > MAX_BATCH_WEIGHT) return true;
  }
  return false;
}

// Reads the record at the generation and offset the id carries. An id that does not parse keeps
// its own error, and a read failure is mapped by api_error_from_record_error. An offset with no
// record is 400 BAD_ID here, whereas record_job answers 404 for the same case.
std::expected<MarkLine, ApiError> resolve_mark_id(const WebState& state, std::string_view id) {
  const Source& source = *state.log().source()->source;
  auto ref = parse_record_id(source, id);
  if (!ref) return std::unexpected(std::move(ref.error()));
  auto record = record_at(source, ref->generation, ref->offset);
  if (!record) return std::unexpected(api_error_from_record_error(record.error()));
  if (!*record) return std::unexpected(bad_request("BAD_ID", "no such record"));
  return MarkLine{std::move((*record)->raw), ref->offset, (*record)->raw_truncated};
}

std::expected<Selection, ApiError> apply_selection_actions_job(Selection selection,
                                                               std::vector<Action> actions,
                                                               WebState& state) {
  // Every action of the batch is applied under the generation current when the job starts,
  // whatever generation its ids carried.
  const std::uint64_t generation = state.log().source()->source->generation();
  for (Action& action : actions) {
    // Default-constructed as success, which is what the clear branch leaves, since it cannot fail.
    std::expected<void, ApiError> done;
    if (auto* mark = std::get_if<Action::Mark>(&action.value)) {
      done = set_marks(selection, generation, mark->ids, true, state);
    } else if (auto* unmark = std::get_if<Action::Unmark>(&action.value)) {
      done = set_marks(selection, generation, unmark->ids, false, state);
    } else if (auto* range = std::get_if<Action::Range>(&action.value)) {
      done = add_range(selection, generation, *range, state);
    } else if (auto* view = std::get_if<Action::SelectView>(&action.value)) {
      done = select_view(selection, generation, *view, state);
    } else {
      // The remaining kind, clear, empties the working selection. Actions after it in the same
      // batch still apply to the emptied copy.
      selection.clear();
    }
    if (!done) return std::unexpected(std::move(done.error()));
  }
  return selection;
}

std::string selection_status_json(const SelectionSession& session) {
  const Selection& selection = session.selection;
  std::uint64_t count = 0;
  bool complete = false;
  // A marks-only selection gives an exact count that is complete at once. Otherwise the session's
  // background count gives its running figure and whether it has finished. With neither, the
  // answer is count 0, not complete.
  if (auto exact = selection.marked_only_count()) {
    count = *exact;
    complete = true;
  } else if (session.count) {
    const CountProgress progress = session.count->read();
    count = progress.count;
    complete = progress.done;
  }
  std::string out;
  json::ObjectWriter w(out);
  w.field("count", count).field("complete", complete).field("empty", selection.empty());
  w.finish();
  return out;
}

// The body is not read: any body, none, and any content type are alike.
void create_selection(const StateHandle& state, HttpRequest, Respond respond) {
  // The session is bound to the generation current at creation, which the answer returns with the
  // id. When create gives no id, the client gets 429.
  const std::uint64_t generation = state->log().source()->source->generation();
  std::optional<std::string> id = state->selections().create(generation, state->ids());
  if (!id) {
    respond(error_response(429, "TOO_MANY_SELECTIONS", "too many selection sessions"));
    return;
  }
  std::string out;
  json::ObjectWriter w(out);
  w.field("selection_id", *id).field("generation", format_generation(generation));
  w.finish();
  respond(json_response(std::move(out)));
}

// No expiry test here: the status answers (and revives) a session no creation has purged yet.
void get_selection(const StateHandle& state, HttpRequest request, Respond respond) {
  // A missing path parameter becomes an empty id, which goes through the same lookup as any other.
  const std::string id = request.params.empty() ? std::string() : request.params[0];
  std::string body;
  const bool found = state->selections().with_session(
      id, true, [&](SelectionSession& session) { body = selection_status_json(session); });
  if (!found) {
    respond_error(respond, kUnknownSelection);
    return;
  }
  respond(json_response(std::move(body)));
}

void apply_selection_actions(const StateHandle& state, HttpRequest request, Respond respond) {
  // Parsing and the weight check happen before any session is touched, so a malformed or oversized
  // batch never creates a queue or reaches one.
  auto body = read_json_body(request, read_actions);
  if (!body) {
    respond(body.error().response());
    return;
  }
  if (batch_too_large(body->actions)) {
    respond(error_response(
        413, "TOO_MANY_ACTIONS",
        fmt::format("at most {} marks per request; use a range or select_view", MAX_BATCH_WEIGHT)));
    return;
  }
  std::string id = request.params.empty() ? std::string() : request.params[0];
  std::shared_ptr<SelectionBatchQueue> queue;
  // The queue is made on the session's first batch and handed out by shared pointer. Pushing onto
  // it therefore happens outside the store's lock.
  state->selections().with_session(id, false, [&](SelectionSession& session) {
    if (!session.batches) session.batches = std::make_shared<SelectionBatchQueue>();
    queue = session.batches;
  });
  if (!queue) {
    respond_error(respond, kUnknownSelection);
    return;
  }
  // The responder is wrapped so it answers once. The actions live behind a shared pointer so the
  // queued task can carry them until its turn, after this handler has returned.
  auto once = std::make_shared<OnceAnswer>(std::move(respond));
  auto actions = std::make_shared<std::vector<Action>>(std::move(body->actions));
  queue->push(*state, [state, id = std::move(id), actions, once] {
    once->answer(run_batch(state, id, std::move(*actions)));
  });
}

}  // namespace kesa::web
