// A `WebState` over an in-memory log for handler tests: sampled and indexed like the server
// does it, blocking jobs run inline, and `call` drives one handler and returns its answer.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/memory_source.hpp"
#include "core/table/sample.hpp"
#include "web/api/handlers.hpp"
#include "web/session/state.hpp"

namespace kesa::web::test {

inline constexpr std::uint64_t kGeneration = 0x2a;

struct StateOptions {
  ViewSpec default_view;
  std::optional<std::vector<std::string>> column_names;
  bool complete = true;
  bool wait_for_index = true;  // until the index knows the total (complete inputs only)
  std::shared_ptr<BlockingPool> pool = nullptr;  // none: blocking jobs run inline
};

inline StateHandle make_state(std::shared_ptr<kesa::test::MemorySource> source,
                              StateOptions options = {}) {
  auto indexed = IndexedSource::create(source);
  // The index thread is quick on small inputs; wait (bounded) so line numbers are known.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (options.complete && options.wait_for_index && !indexed->index->progress().total_lines &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  WebStateInit init;
  init.time_format = TimeFormat::create("%H:%M:%S", true).value();
  init.token = std::string(43, 't');
  init.port = 8080;
  init.default_view = options.default_view;
  init.column_names = options.column_names;
  auto sample = sample_source(*source, init.time_format);
  EXPECT_TRUE(sample.has_value());
  init.columns = resolve_columns(sample->schema, options.column_names);
  init.schema = std::make_shared<const SampledSchema>(std::move(sample->schema));
  init.sample_final = sample->final;
  init.source = std::move(indexed);
  init.pool = options.pool ? options.pool : std::make_shared<InlineBlockingPool>();
  return std::make_shared<WebState>(std::move(init));
}

inline StateHandle make_state(std::string data, StateOptions options = {}) {
  return make_state(
      std::make_shared<kesa::test::MemorySource>(std::move(data), kGeneration, options.complete),
      std::move(options));
}

// Runs the handler (jobs inline) and returns its one answer.
inline HttpResponse call(Handler handler, const StateHandle& state, HttpRequest request) {
  std::optional<HttpResponse> answer;
  int calls = 0;
  handler(state, std::move(request), [&](HttpResponse r) {
    ++calls;
    answer = std::move(r);
  });
  EXPECT_EQ(calls, 1);
  return answer.value_or(HttpResponse{});
}

inline HttpRequest get(std::string query = {}, std::vector<std::string> params = {}) {
  HttpRequest r;
  r.method = "GET";
  r.query = std::move(query);
  r.params = std::move(params);
  return r;
}

inline HttpRequest post_json(std::string body, std::string content_type = "application/json") {
  HttpRequest r;
  r.method = "POST";
  r.body = std::move(body);
  if (!content_type.empty()) r.headers.push_back({"content-type", std::move(content_type)});
  return r;
}

}  // namespace kesa::web::test
