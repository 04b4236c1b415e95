/*
 * Builds the shared state from its init record and runs blocking jobs so that each request gets
 * exactly one answer. That answer is the job's own response, or a 500 from the OnceAnswer
 * destructor when the job throws or its closure is destroyed unrun.
 */
#include "web/session/state.hpp"

#include <exception>

#include "web/http/api_error.hpp"

namespace kesa::web {

WebState::WebState(WebStateInit init)
    : identity_(std::move(init.token), init.port),
      log_(SampledLogInit{.source = std::move(init.source),
                          .time_format = std::move(init.time_format),
                          .default_view = std::move(init.default_view),
                          .column_names = std::move(init.column_names),
                          .schema = std::move(init.schema),
                          .columns = std::move(init.columns),
                          .sample_final = init.sample_final}),
      pool_(std::move(init.pool)) {}

OnceAnswer::~OnceAnswer() {
  if (respond_) {
    try {
      // A destructor must not let an exception escape, so any failure from respond is swallowed.
      respond_(error_response(internal_error()));
    } catch (...) {
    }
  }
}

void OnceAnswer::answer(HttpResponse response) {
  // Clearing the callback turns a second answer, and the later destructor, into no-ops.
  Respond respond = std::exchange(respond_, nullptr);
  if (respond) respond(std::move(response));
}

void run_blocking(const WebState& state, ClientGone gone, Respond respond,
                  std::function<HttpResponse()> job) {
  // After this function returns, the posted closure holds the only reference, so the 500 fires
  // when the pool destroys the closure unrun. With the inline pool, answer runs first and the
  // destructor stays silent.
  auto once = std::make_shared<OnceAnswer>(std::move(respond));
  state.pool().post([once, gone = std::move(gone), job = std::move(job)]() mutable {
    // Its answer, 500 from `once`, goes nowhere.
    if (gone && gone->load()) return;
    HttpResponse response;
    try {
      response = job();
    } catch (...) {
      response = error_response(internal_error());
    }
    job = nullptr;  // what the job captured goes before the answer is sent
    once->answer(std::move(response));
  });
}

}  // namespace kesa::web
