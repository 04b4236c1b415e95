#include "web/session/selection_store.hpp"

#include <utility>

#include "core/json/json_object_writer.hpp"
#include "web/api/handlers.hpp"
#include "web/session/state.hpp"
#include "web/session/text_forms.hpp"

namespace kesa::web {

std::string selection_status_json(const SelectionSession& session) {
  const Selection& selection = session.selection;
  std::uint64_t count = 0;
  bool complete = false;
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

SelectionStore::SelectionStore(NowFn now) : now_(std::move(now)) {}

SelectionStore::~SelectionStore() {
  for (auto& [id, session] : sessions_) {
    if (session.count) session.count->stop();
  }
}

bool SelectionStore::expired(const SelectionSession& session) const {
  return idle_expired(session.last_access, now_(), SELECTION_IDLE_LIMIT);
}

std::optional<std::string> SelectionStore::create(std::uint64_t generation,
                                                  std::atomic<std::uint64_t>& next_id) {
  std::lock_guard lock(mutex_);
  std::erase_if(sessions_, [&](auto& item) {
    if (!expired(item.second)) return false;
    if (item.second.count) item.second.count->stop();
    return true;
  });
  if (sessions_.size() >= MAX_SELECTIONS) return std::nullopt;
  std::string id = "sel" + std::to_string(next_id.fetch_add(1, std::memory_order_relaxed) + 1);
  auto [it, inserted] =
      sessions_.try_emplace(id, SelectionSession{Selection(generation), now_(), {}});
  if (!inserted) {
    if (it->second.count) it->second.count->stop();
    it->second = SelectionSession{Selection(generation), now_(), {}};
  }
  return id;
}

std::optional<Selection> SelectionStore::find(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(std::string(id));
  if (it == sessions_.end() || expired(it->second)) return std::nullopt;
  it->second.last_access = now_();
  return it->second.selection.clone();
}

bool SelectionStore::with_session(std::string_view id, bool refresh,
                                  const std::function<void(SelectionSession&)>& f) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(std::string(id));
  if (it == sessions_.end()) return false;
  if (refresh) it->second.last_access = now_();
  f(it->second);
  return true;
}

std::size_t SelectionStore::size() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

namespace {

ApiError unknown_selection() {
  return ApiError{"unknown or expired selection", "UNKNOWN_SELECTION", 404};
}

}  // namespace

std::expected<Selection, ApiError> lookup_selection(WebState& state, std::string_view id) {
  std::optional<Selection> selection = state.selections.find(id);
  if (!selection) return std::unexpected(unknown_selection());
  return std::move(*selection);
}

// The body is not read: any body, none, and any content type are alike.
void create_selection(const StateHandle& state, HttpRequest, Respond respond) {
  const std::uint64_t generation = state->source->source->generation();
  std::optional<std::string> id = state->selections.create(generation, state->next_id);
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
  const std::string id = request.params.empty() ? std::string() : request.params[0];
  std::string body;
  const bool found = state->selections.with_session(
      id, true, [&](SelectionSession& session) { body = selection_status_json(session); });
  if (!found) {
    respond_error(respond, unknown_selection());
    return;
  }
  respond(json_response(std::move(body)));
}

}  // namespace kesa::web
