#include "web/http/assets.hpp"

#include "web/http/api_error.hpp"

namespace kesa::web {

// Defined in the source generated from the three files at build time.
extern const char kEmbeddedIndexHtml[];
extern const std::size_t kEmbeddedIndexHtmlSize;
extern const char kEmbeddedStyleCss[];
extern const std::size_t kEmbeddedStyleCssSize;
extern const char kEmbeddedAppJs[];
extern const std::size_t kEmbeddedAppJsSize;

EmbeddedFile index_html() {
  return {"text/html; charset=utf-8", {kEmbeddedIndexHtml, kEmbeddedIndexHtmlSize}};
}

std::optional<EmbeddedFile> embedded_asset(std::string_view name) {
  if (name == "style.css") {
    return EmbeddedFile{"text/css; charset=utf-8", {kEmbeddedStyleCss, kEmbeddedStyleCssSize}};
  }
  if (name == "app.js") {
    return EmbeddedFile{"text/javascript; charset=utf-8", {kEmbeddedAppJs, kEmbeddedAppJsSize}};
  }
  return std::nullopt;
}

namespace {
HttpResponse file_response(const EmbeddedFile& file) {
  HttpResponse response;
  response.set_header("content-type", std::string(file.content_type));
  response.static_body = file.text;
  return response;
}
}  // namespace

void index_page(HttpRequest, Respond respond) { respond(file_response(index_html())); }

void serve_asset(HttpRequest request, Respond respond) {
  auto file = request.params.empty() ? std::nullopt : embedded_asset(request.params.front());
  respond(file ? file_response(*file) : error_response(not_found()));
}

// The route is the session's path itself, so the path asked is "/s/" and the token.
void redirect_to_slash(HttpRequest request, Respond respond) {
  HttpResponse answer;
  answer.status = 308;
  answer.set_header("location", request.path + "/");
  respond(std::move(answer));
}

}  // namespace kesa::web
