// Browser-mode handlers called in-process: a `WebState` over an in-memory log (indexed and
// sampled like the server does), a small real thread pool for the blocking jobs, and a way to
// call a handler and wait (bounded) for its one answer. Views go straight into the view store.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/memory_source.hpp"
#include "core/table/columns.hpp"
#include "core/table/sample.hpp"
#include "web/session/state.hpp"

namespace kesa::web::test {

// A few threads that run posted jobs in order of posting; jobs left at destruction are dropped.
// The last handle may go with a job's state on one of the pool's own threads: that thread is
// then left to end on its own (its queue outlives the pool) instead of joining itself.
class ThreadPool final : public BlockingPool {
 public:
  explicit ThreadPool(int threads = 4) {
    for (int i = 0; i < threads; ++i) {
      threads_.emplace_back([queue = queue_] { work(*queue); });
    }
  }
  ~ThreadPool() override {
    std::deque<std::function<void()>> dropped;  // destroyed outside the lock
    {
      std::lock_guard lock(queue_->mutex);
      queue_->stop = true;
      dropped.swap(queue_->jobs);
    }
    queue_->changed.notify_all();
    for (auto& t : threads_) {
      if (t.get_id() == std::this_thread::get_id()) t.detach();
    }
    threads_.clear();
  }
  void post(std::function<void()> job) override {
    {
      std::lock_guard lock(queue_->mutex);
      queue_->jobs.push_back(std::move(job));
    }
    queue_->changed.notify_one();
  }

 private:
  struct Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> jobs;
    bool stop = false;
  };
  static void work(Queue& queue) {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(queue.mutex);
        queue.changed.wait(lock, [&] { return queue.stop || !queue.jobs.empty(); });
        if (queue.stop) return;
        job = std::move(queue.jobs.front());
        queue.jobs.pop_front();
      }
      job();
    }
  }
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  std::vector<std::jthread> threads_;
};

// Collects the one answer of a handler call. What the answer fills is shared with the
// callback, so an answer that comes after wait() gave up never touches a finished call.
class Answer {
 public:
  Respond respond() {
    return [shared = shared_](HttpResponse response) {
      std::lock_guard lock(shared->mutex);
      ++shared->answers;
      shared->response = std::move(response);
      shared->changed.notify_all();
    };
  }
  // The answer, waiting up to 60 s (a sanitized build on a loaded machine is slow); a 599
  // response when none came.
  HttpResponse wait() {
    Shared& s = *shared_;
    std::unique_lock lock(s.mutex);
    if (!s.changed.wait_for(lock, std::chrono::seconds(60), [&] { return s.answers > 0; })) {
      ADD_FAILURE() << "no answer";
      HttpResponse none;
      none.status = 599;
      return none;
    }
    EXPECT_EQ(s.answers, 1);
    return *s.response;
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    int answers = 0;
    std::optional<HttpResponse> response;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

struct HandlerFixture {
  explicit HandlerFixture(std::string data, bool complete = true)
      : memory(std::make_shared<kesa::test::MemorySource>(std::move(data), 42, complete)) {
    auto indexed = IndexedSource::create(memory);
    auto sampled = sample_source(*memory, TimeFormat());
    EXPECT_TRUE(sampled.has_value());
    WebStateInit init;
    init.token = std::string(43, 'a');
    init.port = 8080;
    auto schema = std::make_shared<const SampledSchema>(std::move(sampled->schema));
    init.columns = resolve_columns(*schema, std::nullopt);
    init.schema = schema;
    init.source = indexed;
    init.pool = pool;
    state = std::make_shared<WebState>(std::move(init));
  }

  // Waits (bounded) until the line index has counted the whole complete source.
  void wait_indexed() {
    for (int i = 0; i < 2000 && !state->log().source()->index->progress().total_lines; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(state->log().source()->index->progress().total_lines.has_value());
  }

  HttpResponse call(Handler handler, std::vector<std::string> params, std::string query = {},
                    std::optional<std::string> json_body = std::nullopt) {
    HttpRequest request;
    request.method = json_body ? "POST" : "GET";
    request.params = std::move(params);
    request.query = std::move(query);
    if (json_body) {
      request.headers.push_back({"content-type", "application/json"});
      request.body = *json_body;
    }
    Answer answer;
    handler(state, std::move(request), answer.respond());
    return answer.wait();
  }

  // Stores a view compiled against the schema under `id`.
  void add_view(const std::string& id, const ViewSpec& spec) {
    const SchemaHandle schema = state->log().schema();
    auto view = compile_view(spec, schema->time, schema->level, schema->message);
    ASSERT_TRUE(view.has_value());
    state->views().insert(id, std::make_shared<const CompiledView>(std::move(*view)));
  }

  std::shared_ptr<kesa::test::MemorySource> memory;
  std::shared_ptr<ThreadPool> pool = std::make_shared<ThreadPool>();
  std::shared_ptr<WebState> state;
};

}  // namespace kesa::web::test
