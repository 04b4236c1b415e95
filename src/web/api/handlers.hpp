// The handlers of browser mode's API routes, one per route, each on the session's state; the
// wiring (web/routes.hpp) binds them to it and adds them to the router. The router has matched
// the path and the method, the guard has accepted the request, and `request.params` holds the
// route's path parameters (percent-decoded). Each handler calls `respond` exactly once, possibly
// from a blocking-pool job; it never blocks the calling I/O thread. HEAD is answered by the GET
// handler (the server drops the body).
#pragma once

#include <memory>

#include "web/http/http.hpp"

namespace kesa::web {

class WebState;
using StateHandle = std::shared_ptr<WebState>;
using Handler = void (*)(const StateHandle& state, HttpRequest request, Respond respond);

// API base: session metadata, health, rows, views, counts, matches, records, lines.
void get_meta(const StateHandle&, HttpRequest, Respond);
void get_health(const StateHandle&, HttpRequest, Respond);
void get_rows(const StateHandle&, HttpRequest, Respond);
void create_view(const StateHandle&, HttpRequest, Respond);
void get_view_rows(const StateHandle&, HttpRequest, Respond);  // params: id
void count_view(const StateHandle&, HttpRequest, Respond);     // params: id
void find_match(const StateHandle&, HttpRequest, Respond);     // params: id
void get_record(const StateHandle&, HttpRequest, Respond);     // params: id
void goto_line(const StateHandle&, HttpRequest, Respond);      // params: n

// Selections, copy and exports.
void create_selection(const StateHandle&, HttpRequest, Respond);
void get_selection(const StateHandle&, HttpRequest, Respond);            // params: id
void apply_selection_actions(const StateHandle&, HttpRequest, Respond);  // params: id
void copy_scope(const StateHandle&, HttpRequest, Respond);
void create_export(const StateHandle&, HttpRequest, Respond);
void download_export(const StateHandle&, HttpRequest, Respond);  // params: ticket

}  // namespace kesa::web
