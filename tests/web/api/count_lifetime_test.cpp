// Units: the counts browser mode starts (a view's, a selection's) as the handlers and the server
// let them go: a view evicted, a selection's count replaced by the next batch or ended by
// "clear", and the server stopping. Over a log still arriving, a count never ends by itself;
// each count thread holds the log's source, so the source's holders tell how many still run.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/table/sample.hpp"
#include "core/worker_test_source.hpp"
#include "web/server_start.hpp"
#include "web/session/state.hpp"
#include "web/state_fixture.hpp"

namespace kesa::web {
namespace {

using kesa::test::eventually;
using kesa::test::GrowingSource;
using test::call;
using test::get;
using test::post_json;

constexpr std::chrono::milliseconds kCountEnds{20000};

const std::string kLines =
    "{\"level\":\"info\",\"msg\":\"a\"}\n{\"level\":\"error\",\"msg\":\"b\"}\n"
    "{\"level\":\"error\",\"msg\":\"c\"}\n";

// A state over a log still arriving, its jobs run inline.
StateHandle growing_state(const std::shared_ptr<GrowingSource>& log) {
  WebStateInit init;
  init.time_format = TimeFormat::create("%H:%M:%S", true).value();
  init.token = std::string(43, 't');
  init.port = 8080;
  auto sample = sample_source(*log, init.time_format);
  EXPECT_TRUE(sample.has_value());
  init.columns = sample->schema.default_columns;
  init.schema = std::make_shared<const SampledSchema>(std::move(sample->schema));
  init.sample_final = false;
  init.source = kesa::test::indexed(log);
  init.pool = std::make_shared<InlineBlockingPool>();
  return std::make_shared<WebState>(std::move(init));
}

// Count threads running over the state's log: every holder of the source but the state.
long counts_running(const StateHandle& state) { return state->log().source().use_count() - 1; }

std::string id_after(const std::string& body, const std::string& key) {
  const std::string mark = "\"" + key + "\":\"";
  const std::size_t at = body.find(mark) + mark.size();
  return body.substr(at, body.find('"', at) - at);
}

std::string error_view(const StateHandle& state) {
  const HttpResponse r =
      call(create_view, state, post_json(R"({"level":{"level":"error","mode":"at_least"}})"));
  EXPECT_EQ(r.status, 200u) << r.body;
  return id_after(r.body, "view_id");
}

HttpResponse batch(const StateHandle& state, const std::string& id, const std::string& actions) {
  HttpRequest request = post_json(R"({"actions":[)" + actions + "]}");
  request.params = {id};
  return call(apply_selection_actions, state, std::move(request));
}

TEST(CountLifetime, AnEvictedViewStopsItsCount) {
  auto log = std::make_shared<GrowingSource>();
  log->append(kLines);
  auto state = growing_state(log);
  const std::string view = error_view(state);
  EXPECT_EQ(call(count_view, state, get({}, {view})).status, 200u);
  ASSERT_TRUE(eventually([&] { return counts_running(state) == 1; }, kCountEnds));
  for (std::size_t i = 0; i < MAX_VIEWS; ++i) error_view(state);  // the first is evicted
  EXPECT_EQ(call(count_view, state, get({}, {view})).status, 404u);
  EXPECT_TRUE(eventually([&] { return counts_running(state) == 0; }, kCountEnds));
}

TEST(CountLifetime, ASelectionsCountIsStoppedByTheNextBatchAndByClear) {
  auto log = std::make_shared<GrowingSource>();
  log->append(kLines);
  auto state = growing_state(log);
  const std::string view = error_view(state);
  const std::string selection =
      id_after(call(create_selection, state, post_json("")).body, "selection_id");
  const std::string select_view = R"({"op":"select_view","view_id":")" + view + "\"}";
  ASSERT_EQ(batch(state, selection, select_view).status, 200u);
  ASSERT_TRUE(eventually([&] { return counts_running(state) == 1; }, kCountEnds));
  // Each batch replaces the count with its own: one runs at a time.
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(batch(state, selection, select_view).status, 200u);
    ASSERT_EQ(batch(state, selection, R"({"op":"clear"},)" + select_view).status, 200u);
  }
  EXPECT_TRUE(eventually([&] { return counts_running(state) == 1; }, kCountEnds));
  ASSERT_EQ(batch(state, selection, R"({"op":"clear"})").status, 200u);
  EXPECT_TRUE(eventually([&] { return counts_running(state) == 0; }, kCountEnds));
}

TEST(CountLifetime, TheServerStoppingStopsItsCounts) {
  auto log = std::make_shared<GrowingSource>();
  log->append(kLines);
  cli::StartOptions options{TimeFormat::create("%H:%M:%S", true).value(), std::nullopt, {}};
  auto started = start_web_server(log, options, 0);
  ASSERT_TRUE(started.has_value()) << started.error().message();
  std::optional<WebServerHandle> server(std::move(*started));
  StateHandle state = server->state;
  const std::string view = error_view(state);
  EXPECT_EQ(call(count_view, state, get({}, {view})).status, 200u);
  ASSERT_TRUE(eventually([&] { return counts_running(state) == 1; }, kCountEnds));
  const std::weak_ptr<IndexedSource> source = state->log().source();

  server->stop();
  EXPECT_TRUE(server->wait().has_value());
  server.reset();
  // The test's handle is the state's last: letting it go ends the state and its counts.
  state.reset();
  EXPECT_TRUE(eventually([&] { return source.expired(); }, kCountEnds));
  log->finish();
}

}  // namespace
}  // namespace kesa::web
