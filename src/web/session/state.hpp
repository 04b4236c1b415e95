// `WebState`: the one record every part of browser mode shares, built once by the server start
// and handed to the guard and to every handler through a `StateHandle` (shared_ptr). It lives
// until the server has stopped; a blocking job keeps its own clone of the handle, so the state
// outlives any job still running.
//
// Threads: `token`, `host`, `origin`, `time_format`, `default_view`, `column_names`, `source`
// and `pool` never change after construction and are read without a lock. `schema` and
// `columns` sit behind their own reader-writer locks, held only to copy or swap (never both at
// once, never while reading the log). The three stores lock themselves. The counters are
// atomics; `scan_permits` is taken without waiting.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/source/line_index.hpp"
#include "core/table/columns.hpp"
#include "core/time/timefmt.hpp"
#include "core/view/view.hpp"
#include "web/http/http.hpp"
#include "web/session/export_tickets.hpp"
#include "web/session/selection_store.hpp"
#include "web/session/view_store.hpp"

namespace kesa::web {

inline constexpr std::ptrdiff_t kScanPermits = 4;

// A value that is replaced whole and read by copying, under a reader-writer lock.
template <typename T>
class SwapSlot {
 public:
  explicit SwapSlot(T value) : value_(std::move(value)) {}
  T load() const {
    std::shared_lock lock(mutex_);
    return value_;
  }
  void store(T value) {
    T old;
    {
      std::unique_lock lock(mutex_);
      std::swap(old, value_);
      value_ = std::move(value);
    }
    // `old` is destroyed here, outside the lock.
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_;
};

using SchemaHandle = std::shared_ptr<const SampledSchema>;

// What the server start fills the state with (tests build their own).
struct WebStateInit {
  TimeFormat time_format;
  std::string token;
  std::uint16_t port = 0;  // the bound port; `host` and `origin` are made from it
  ViewSpec default_view;
  std::optional<std::vector<std::string>> column_names;
  std::shared_ptr<IndexedSource> source;
  SchemaHandle schema;
  std::vector<Column> columns;
  bool sample_final = true;
  std::shared_ptr<BlockingPool> pool;
};

struct WebState {
  explicit WebState(WebStateInit init);
  WebState(const WebState&) = delete;
  WebState& operator=(const WebState&) = delete;

  const TimeFormat time_format;
  const std::string token;   // 43 characters; never logged, never in an error text
  const std::string host;    // "127.0.0.1:{port}"
  const std::string origin;  // "http://" + host
  const ViewSpec default_view;
  const std::optional<std::vector<std::string>> column_names;
  const std::shared_ptr<IndexedSource> source;
  SwapSlot<SchemaHandle> schema;          // replaced by re-sampling, schema first
  SwapSlot<std::vector<Column>> columns;  // then the column list
  ViewStore views;
  SelectionStore selections;
  ExportTicketStore export_tickets;
  std::atomic<std::uint64_t> running_exports{0};
  std::counting_semaphore<kScanPermits> scan_permits{kScanPermits};
  std::atomic<std::uint64_t> next_id{0};
  std::atomic<bool> sample_final;
  // Where blocking jobs run: the server's 8 "kesa-web" pool threads, or inline in tests.
  const std::shared_ptr<BlockingPool> pool;
};

// Takes the next id number (the first is 1); views and selections share the sequence.
std::uint64_t take_id_number(WebState& state);

// Runs every job at once on the calling thread (unit tests).
class InlineBlockingPool final : public BlockingPool {
 public:
  void post(std::function<void()> job) override { job(); }
};

// Holds the answer callback of one job: whoever finishes first (the job, or the destruction of a
// job that never ran or threw) answers, exactly once; the destructor answers 500 "INTERNAL".
class OnceAnswer {
 public:
  explicit OnceAnswer(Respond respond) : respond_(std::move(respond)) {}
  OnceAnswer(const OnceAnswer&) = delete;
  OnceAnswer& operator=(const OnceAnswer&) = delete;
  ~OnceAnswer();
  void answer(HttpResponse response);

 private:
  Respond respond_;
};

// Runs `job` on the state's blocking pool and answers with what it returns. A job that throws,
// or that the pool drops without running it (shutdown), is answered 500 "INTERNAL"
// "internal error"; `respond` is called exactly once either way. `job` holds its own clone of
// the state handle if it needs the state.
void run_blocking(const WebState& state, Respond respond, std::function<HttpResponse()> job);

}  // namespace kesa::web
