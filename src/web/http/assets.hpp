// The browser application embedded in the program: the page, its stylesheet and its script,
// turned into constant data at build time (assets_embed.cmake writes the generated source from
// index.html, assets/style.css and the script that app_join.cmake joins from assets/app/).
// Served from that data, never copied.
#pragma once

#include <optional>
#include <string_view>

namespace kesa::web {

struct EmbeddedFile {
  std::string_view content_type;
  std::string_view text;
};

// The page served at the index path.
EmbeddedFile index_html();
// "style.css" or "app.js" (exact bytes); none for any other name.
std::optional<EmbeddedFile> embedded_asset(std::string_view name);

}  // namespace kesa::web
