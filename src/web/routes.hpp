// Browser mode's route table: the page and every API route below "/s/{token}", each API handler
// bound to the session's state, on a router that guards every request with the state's host,
// origin and token. Built once at server start (and by tests) before the router is shared.
#pragma once

#include "web/api/handlers.hpp"
#include "web/http/router.hpp"

namespace kesa::web {

Router browser_routes(const StateHandle& state);

}  // namespace kesa::web
