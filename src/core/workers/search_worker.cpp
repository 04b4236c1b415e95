/*
 * Runs the scan worker. serve_requests takes each request off the channel and records its cancel
 * flag in the shared ScanStop, so the owner's cancel hook can abandon it. serve then runs the
 * request as forward or backward scans of at most kScanSlice each, sending one reply per slice
 * with the cumulative bytes and marking the last reply done. spawn_scan wires up both channels and
 * the cancel hook. When the thread cannot start, ScanHandle::send answers each request itself
 * through the reply sender it kept.
 */
#include "core/workers/search_worker.hpp"

#include <mutex>

#include "core/platform/worker_thread.hpp"
#include "core/source/lines.hpp"

namespace kesa {
namespace {

// Every reply, error replies included, carries these three fields so the viewer can match it to
// its request.
ScanReply reply_for(const ScanRequest& request) {
  ScanReply reply;
  reply.id = request.id;
  reply.hits_only = request.hits_only;
  reply.backward = request.backward;
  return reply;
}

// Serves one request; false when a reply could not be delivered (the viewer is gone).
bool serve(const ScanRequest& request, const Source& source, const Sender<ScanReply>& replies) {
  std::uint64_t position = request.start.offset;
  // A forward kAfter start first moves past the newline that ends the line at the offset. With a
  // newline at 25, a length of 26 leaves no next line (26 >= 26, so reached_end), while a length
  // of 100 starts at 26.
  if (!request.backward && request.start.kind == ScanStart::Kind::kAfter) {
    auto lf = find_newline(source, request.start.offset);
    ScanReply reply = reply_for(request);
    reply.done = true;
    if (!lf) {
      reply.error = lf.error().message();
      return replies.send(std::move(reply));
    }
    if (!lf->has_value() || **lf + 1 >= source.len()) {
      reply.reached_end = true;
      return replies.send(std::move(reply));
    }
    position = **lf + 1;
  }

  std::uint64_t remaining = request.wanted;
  std::uint64_t bytes = 0;
  VisibleRowFilter filter(request, *request.view);
  for (;;) {
    ScanLimits limits;
    limits.time_budget = kScanSlice;
    limits.cancel = request.cancel.get();
    limits.started = std::chrono::steady_clock::now();
    auto step = request.backward ? scan_backward(source, position, remaining, limits, filter)
                                 : scan_forward(source, position, remaining, limits, filter);
    ScanReply reply = reply_for(request);
    if (!step) {
      reply.error = step.error().message();
      reply.bytes_scanned = bytes;
      reply.done = true;
      return replies.send(std::move(reply));
    }
    const std::uint64_t found = step->hits.size();
    // Clamped at zero: with 5 wanted, 3 found leaves 2, and 4 found after that leaves 0.
    remaining = found >= remaining ? 0 : remaining - found;
    bytes += step->bytes_scanned;
    if (!step->more) {
      reply.done = true;
      reply.reached_end = true;
    } else {
      // When the scan stops early, the request is done only if enough hits were found or it was
      // cancelled; otherwise the next slice resumes at the scan's position.
      reply.done = remaining == 0 || step->cancelled;
      position = step->position;
    }
    reply.hits = std::move(step->hits);
    reply.bytes_scanned = bytes;
    // Read before the move, since the reply is gone after send.
    const bool done = reply.done;
    if (!replies.send(std::move(reply))) return false;
    if (done) return true;
  }
}

}  // namespace

namespace {

// What the owner's cancel hook shares with the thread: the flag of the request being served.
struct ScanStop {
  std::mutex mutex;
  CancelFlag current;
  bool stopped = false;
};

// Serves requests until the channel ends, a reply cannot be delivered or `stop` is set.
void serve_requests(Receiver<ScanRequest>& requests, const Sender<ScanReply>& replies,
                    const Source& source, ScanStop& stop) {
  while (auto request = requests.recv()) {
    // A request already abandoned gets no reply at all.
    if (request->cancel && request->cancel->load(std::memory_order_relaxed)) continue;
    if (!request->cancel) request->cancel = std::make_shared<std::atomic<bool>>(false);
    {
      // The check and the publication of the flag share the hook's mutex. Either the hook has
      // already run and the thread quits, or the hook will see this request's flag and set it.
      std::lock_guard lock(stop.mutex);
      if (stop.stopped) return;
      stop.current = request->cancel;
    }
    if (!serve(*request, source, replies)) return;
  }
}

}  // namespace

ScanHandle spawn_scan(std::shared_ptr<IndexedSource> source) {
  return spawn_scan(std::move(source), process_workers());
}

ScanHandle spawn_scan(std::shared_ptr<IndexedSource> source, WorkerOwner& owner) {
  auto [request_tx, request_rx] = make_channel<ScanRequest>();
  auto [reply_tx, reply_rx] = make_channel<ScanReply>();
  ScanHandle handle;
  handle.requests = request_tx;
  handle.replies = std::move(reply_rx);
  auto stop = std::make_shared<ScanStop>();
  // Stops the worker: marks it stopped, abandons the request in flight, then closes the request
  // receiver so recv wakes up and the loop ends.
  auto cancel = [stop, closer = request_rx.closer()] {
    {
      std::lock_guard lock(stop->mutex);
      stop->stopped = true;
      if (stop->current) stop->current->store(true, std::memory_order_relaxed);
    }
    closer.close();
  };
  auto started = owner.start(
      "kesa-scan",
      [rx = std::make_shared<Receiver<ScanRequest>>(std::move(request_rx)), tx = reply_tx,
       source = std::move(source),
       stop]() mutable { serve_requests(*rx, tx, *source->source, *stop); },
      std::move(cancel));
  // The reply sender is kept so that send can still answer each request with the start error.
  if (!started) {
    handle.start_error_ = thread_start_error_text("scan", started.error().message());
    handle.failed_replies_ = std::move(reply_tx);
  }
  return handle;
}

void ScanHandle::send(ScanRequest request) {
  // This overwrites any flag the request already had, so cancel_all reaches every request sent
  // before it.
  request.cancel = cancel;
  if (start_error_) {
    ScanReply reply = reply_for(request);
    reply.error = start_error_;
    reply.done = true;
    failed_replies_.send(std::move(reply));
    return;
  }
  requests.send(std::move(request));
}

void ScanHandle::cancel_all() {
  // Requests holding the old flag stop mid-scan or are skipped when dequeued; later sends get the
  // fresh flag.
  cancel->store(true, std::memory_order_relaxed);
  cancel = std::make_shared<std::atomic<bool>>(false);
}

}  // namespace kesa
