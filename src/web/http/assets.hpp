// The browser application embedded in the program: the page, its stylesheet and its script,
// turned into constant data at build time (assets_embed.cmake writes the generated source from
// index.html, assets/style.css and the script that app_join.cmake joins from assets/app/).
// Served from that data, never copied.
#pragma once

#include <optional>
#include <string_view>

#include "web/http/http.hpp"

namespace kesa::web {

struct EmbeddedFile {
  std::string_view content_type;
  std::string_view text;
};

// The page served at the index path.
EmbeddedFile index_html();
// "style.css" or "app.js" (exact bytes); none for any other name.
std::optional<EmbeddedFile> embedded_asset(std::string_view name);

// The page's routes: the page itself; an asset named by the route's parameter (the JSON 404
// for any other name); and the session's path without its last "/", sent on to the path with it.
void index_page(HttpRequest request, Respond respond);
void serve_asset(HttpRequest request, Respond respond);
void redirect_to_slash(HttpRequest request, Respond respond);

}  // namespace kesa::web
