// `WebState`: what every part of browser mode shares, built once by the server start and handed
// to the guard and to every handler through a `StateHandle` (shared_ptr). It lives until the
// server has stopped; a blocking job keeps its own clone of the handle, and a taken `RunSlot`
// keeps the state alive, so the state outlives any job still running.
//
// It is made of named parts, each of which keeps its own thread rules: the session's identity
// (identity.hpp: immutable, read by the guard), the log and its sample (sampled_log.hpp: the
// re-sample's swap slots), the three stores (views, selection sessions, export tickets: each
// locks itself), the run limits for scans and export downloads and the id sequence
// (run_limit.hpp: atomics, never waiting), and the blocking pool (fixed at construction).
// Handlers change shared state only through those parts' methods.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/source/line_index.hpp"
#include "core/table/columns.hpp"
#include "core/time/timefmt.hpp"
#include "core/view/view.hpp"
#include "web/http/http.hpp"
#include "web/session/export_tickets.hpp"
#include "web/session/identity.hpp"
#include "web/session/run_limit.hpp"
#include "web/session/sampled_log.hpp"
#include "web/session/selection_store.hpp"
#include "web/session/view_store.hpp"

namespace kesa::web {

inline constexpr std::uint64_t kScanPermits = 4;
inline constexpr std::uint64_t MAX_RUNNING_EXPORTS = 2;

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

class WebState {
 public:
  explicit WebState(WebStateInit init);
  WebState(const WebState&) = delete;
  WebState& operator=(const WebState&) = delete;

  const SessionIdentity& identity() const { return identity_; }
  SampledLog& log() { return log_; }
  const SampledLog& log() const { return log_; }
  ViewStore& views() { return views_; }
  SelectionStore& selections() { return selections_; }
  ExportTicketStore& export_tickets() { return export_tickets_; }
  // Row-page and match scans; a scan beyond the limit is refused 429 BUSY (scan_permit.hpp).
  RunLimit& scans() { return scans_; }
  // Export downloads streaming now; the limit is checked when a download starts.
  RunLimit& exports() { return exports_; }
  // View ids ("v" + number) and selection ids ("sel" + number) share this sequence.
  IdSequence& ids() { return ids_; }
  // Where blocking jobs run: the server's 8 "kesa-web" pool threads, or inline in tests.
  BlockingPool& pool() const { return *pool_; }

 private:
  const SessionIdentity identity_;
  SampledLog log_;
  ViewStore views_;
  SelectionStore selections_;
  ExportTicketStore export_tickets_;
  RunLimit scans_{kScanPermits};
  RunLimit exports_{MAX_RUNNING_EXPORTS};
  IdSequence ids_;
  const std::shared_ptr<BlockingPool> pool_;
};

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
// "internal error"; `respond` is called exactly once either way. A job whose client has gone
// (`gone`, the request's `client_gone`) by the time a pool thread takes it is dropped unrun, so
// requests opened and dropped cost no work and never hold up the requests queued behind them.
// `job` holds its own clone of the state handle if it needs the state.
void run_blocking(const WebState& state, ClientGone gone, Respond respond,
                  std::function<HttpResponse()> job);

}  // namespace kesa::web
