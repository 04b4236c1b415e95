// Browser mode's start sequence and runner; the HTTP transport itself is server.hpp's.
#include "web/server_start.hpp"

#include <chrono>
#include <functional>
#include <utility>

#include "core/platform/byte_io.hpp"
#include "core/platform/free_memory.hpp"
#include "core/source/line_index.hpp"
#include "core/table/schema_setup.hpp"
#include "core/text/display.hpp"
#include "web/http/token.hpp"
#include "web/launcher.hpp"
#include "web/routes.hpp"
#include "web/session/state.hpp"

namespace kesa::web {
namespace {

// Blocks the heaps do not keep once freed (see map_large_blocks_apart).
constexpr std::size_t kLargeBlockBytes = std::size_t{2} << 20;

// Piped input that is still arriving is sampled again for up to 1.5 s before the URL is shown.
constexpr StartRules kWebStart{.settle = std::chrono::milliseconds(1500), .names = {}};

std::expected<void, WebModeError> print(int fd, const std::string& line) {
  FdWriter out(fd);
  if (auto written = out.write_all(line); !written) {
    return std::unexpected(
        WebModeError{"cannot write to standard output: " + written.error().message()});
  }
  return {};
}

// Blocks until the server thread has ended; its result.
std::expected<void, WebModeError> stopped(WebServerHandle& handle) {
  auto ended = handle.wait();
  if (!ended) return std::unexpected(WebModeError{ended.error().message()});
  return {};
}

}  // namespace

std::expected<WebServerHandle, WebModeError> start_web_server(SourceHandle source,
                                                              const cli::StartOptions& options,
                                                              std::uint16_t port) {
  // A record's detail or line of up to 8 MiB is given back when its answer is written, not
  // kept in the heap of whichever pool thread made it; scan blocks of 1 MiB stay in the heaps.
  map_large_blocks_apart(kLargeBlockBytes);
  std::shared_ptr<IndexedSource> indexed = IndexedSource::create(std::move(source));
  // Views are compiled per request; the start view is kept as the session's default.
  auto setup = set_up_start(std::cref(*indexed->source), options.time_format, options.view,
                            options.columns, kWebStart);
  if (!setup) return std::unexpected(WebModeError{setup.error().message()});

  auto server = HttpServer::bind(port);
  if (!server) {
    return std::unexpected(WebModeError{server.error().message()});
  }
  const std::uint16_t bound = (*server)->port();
  auto token = random_token();
  if (!token) return std::unexpected(WebModeError{token.error().message()});

  WebStateInit init;
  init.time_format = options.time_format;
  init.token = *token;
  init.port = bound;
  init.default_view = options.view.clone();
  init.column_names = options.columns;
  init.source = indexed;
  init.schema = std::make_shared<const SampledSchema>(std::move(setup->schema));
  init.columns = std::move(setup->columns);
  init.sample_final = setup->final;
  init.pool = (*server)->pool();
  auto state = std::make_shared<WebState>(std::move(init));

  WebServerHandle handle;
  handle.url = state->identity().page_url();
  handle.token = std::move(*token);
  handle.port = bound;
  handle.state = state;

  auto router = std::make_shared<const Router>(browser_routes(state));
  auto started = (*server)->start(
      [router](HttpRequest request, bool over_limit, Respond respond) {
        router->handle(std::move(request), over_limit, std::move(respond));
      },
      [router](const HttpRequest& head) { return router->takes_body(head); });
  if (!started) {
    return std::unexpected(WebModeError{started.error().message()});
  }
  handle.server = std::move(*server);
  return handle;
}

std::expected<void, WebModeError> run_web_mode(SourceHandle source,
                                               const cli::StartOptions& options, std::uint16_t port,
                                               BrowserLauncher* launcher, int out_fd) {
  // The name is the user's own file name, but it may hold terminal escapes all the same.
  const std::string name = sanitize_text(source->display_name()).into_string();
  auto handle = start_web_server(std::move(source), options, port);
  if (!handle) return std::unexpected(handle.error());

  auto printed = print(out_fd, "kesa: serving " + name + " at " + handle->url + "\n");
  if (printed) {
    printed = print(out_fd, "kesa: listening on 127.0.0.1 only; press Ctrl+C to stop\n");
  }
  if (!printed) {
    handle->stop();
    (void)stopped(*handle);
    return printed;
  }
  if (launcher != nullptr && !launcher->open(handle->url)) {
    printed = print(out_fd, "kesa: could not open a browser; open the URL above manually\n");
    if (!printed) {
      handle->stop();
      (void)handle->wait();
      return printed;
    }
  }
  return stopped(*handle);
}

std::expected<void, WebModeError> run_web_mode(SourceHandle source,
                                               const cli::StartOptions& options, std::uint16_t port,
                                               bool open_browser) {
  XdgOpenLauncher launcher;
  return run_web_mode(std::move(source), options, port, open_browser ? &launcher : nullptr);
}

}  // namespace kesa::web
