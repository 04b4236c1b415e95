// Routes whose handlers are still being written answer 501 until they land; each handler's
// definition moves out of this file into its own when it is built.
#include "web/handlers.hpp"

namespace kesa::web {
namespace {
void not_built(Respond& respond) { respond(text_response(501, "not implemented")); }
}  // namespace

void apply_selection_actions(const StateHandle&, HttpRequest, Respond r) { not_built(r); }
void copy_scope(const StateHandle&, HttpRequest, Respond r) { not_built(r); }
void create_export(const StateHandle&, HttpRequest, Respond r) { not_built(r); }
void download_export(const StateHandle&, HttpRequest, Respond r) { not_built(r); }

}  // namespace kesa::web
