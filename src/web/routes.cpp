/*
 * Builds the session's router: every path is built under "/s/" followed by the session token, and
 * each API handler is wrapped so that it receives the session's state along with the request.
 */
#include "web/routes.hpp"

#include <string>
#include <utility>

#include "web/http/assets.hpp"
#include "web/session/state.hpp"

namespace kesa::web {
namespace {

// `handler` on the session's state, as the router calls it.
RouteHandler on(const StateHandle& state, Handler handler) {
  // The lambda holds its own copies of the state handle and the handler, independent of the
  // arguments passed to on.
  return [state, handler](HttpRequest request, Respond respond) {
    handler(state, std::move(request), std::move(respond));
  };
}

}  // namespace

Router browser_routes(const StateHandle& state) {
  // Only four POST routes pass kReadsBody (views, selection actions, copy and exports); POST
  // /selections does not.
  constexpr bool kReadsBody = true;
  Router router(state->identity().guard_inputs());
  // The page, its assets and the API all hang under this one prefix; the API routes add "/api/v1"
  // to it.
  const std::string session = "/s/" + state->identity().token();
  const std::string api = session + "/api/v1";
  router.add("GET", session, redirect_to_slash);
  router.add("GET", session + "/", index_page);
  router.add("GET", session + "/assets/{}", serve_asset);

  router.add("GET", api + "/meta", on(state, get_meta));
  router.add("GET", api + "/health", on(state, get_health));
  router.add("GET", api + "/rows", on(state, get_rows));
  router.add("POST", api + "/views", on(state, create_view), kReadsBody);
  router.add("GET", api + "/views/{}/rows", on(state, get_view_rows));
  router.add("GET", api + "/views/{}/count", on(state, count_view));
  router.add("GET", api + "/views/{}/match", on(state, find_match));
  router.add("GET", api + "/records/{}", on(state, get_record));
  router.add("GET", api + "/lines/{}", on(state, goto_line));

  router.add("POST", api + "/selections", on(state, create_selection));
  router.add("GET", api + "/selections/{}", on(state, get_selection));
  router.add("POST", api + "/selections/{}/actions", on(state, apply_selection_actions),
             kReadsBody);
  router.add("POST", api + "/copy", on(state, copy_scope), kReadsBody);
  router.add("POST", api + "/exports", on(state, create_export), kReadsBody);
  router.add("GET", api + "/exports/{}/download", on(state, download_export));
  return router;
}

}  // namespace kesa::web
