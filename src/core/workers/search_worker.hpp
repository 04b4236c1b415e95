// The search worker: one "kesa-scan" thread per terminal viewer, which fills the viewer's row
// window under a filter and finds the next or previous search hit without ever blocking the
// interface thread. Requests arrive on a channel; every request not already cancelled is answered
// on the reply channel in slices of at most 40 ms, the last reply marked `done`.
//
// Ownership: the viewer owns the `ScanHandle` (request sender, reply receiver, current cancel
// flag); the thread owns the request receiver, the reply sender and its own `IndexedSource`
// handle, and ends once the handle is released (after its current slice at the latest) or its
// `WorkerOwner` cancels it. The two
// threads share only the channels, the cancel flags and read-only compiled views; no lock of this
// worker is held across a source read.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/channel.hpp"
#include "core/scan/scan.hpp"
#include "core/source/line_index.hpp"
#include "core/view/view.hpp"

namespace kesa {

class WorkerOwner;  // core/platform/worker_thread.hpp

inline constexpr std::chrono::milliseconds kScanSlice{40};

struct ScanStart {
  enum class Kind : std::uint8_t {
    kAt,     // forward: first line examined starts at `offset`; backward: exclusive end
    kAfter,  // forward only: the line after the one starting at `offset` (backward: as kAt)
  };
  Kind kind = Kind::kAt;
  std::uint64_t offset = 0;

  static ScanStart at(std::uint64_t offset) { return {Kind::kAt, offset}; }
  static ScanStart after(std::uint64_t offset) { return {Kind::kAfter, offset}; }
  bool operator==(const ScanStart&) const = default;
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct ScanRequest {
  ScanStart start;
  std::shared_ptr<const CompiledView> view;
  std::uint64_t id = 0;      // echoed in every reply
  std::uint64_t wanted = 0;  // hits after which the request is complete
  bool hits_only = false;    // only rows that also hit the view's search count
  bool backward = false;
  CancelFlag cancel;  // set = abandoned (filled in by ScanHandle::send)
};

struct ScanReply {
  std::vector<std::uint64_t> hits;   // this slice's hits, in scan order
  std::optional<std::string> error;  // the read error (or thread failure) that ended the request
  std::uint64_t id = 0;
  std::uint64_t bytes_scanned = 0;  // cumulative for the request
  bool hits_only = false;
  bool backward = false;
  bool done = false;         // the last reply of the request
  bool reached_end = false;  // the scan ran into the end of the data in its direction

  bool operator==(const ScanReply&) const = default;
};

class ScanHandle {
 public:
  Sender<ScanRequest> requests;
  Receiver<ScanReply> replies;
  CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);

  // Sends the request with the handle's current cancel flag. Never refused; lost silently when
  // the worker has ended. When the thread could not start, answers at once with one final reply
  // carrying "cannot start scan thread: {}".
  void send(ScanRequest request);
  // Abandons every outstanding request: sets the current flag and installs a fresh one.
  void cancel_all();
  // All pending replies, without waiting.
  std::vector<ScanReply> take_replies() { return replies.drain(); }
  // Why the thread could not start, if it could not.
  const std::optional<std::string>& start_error() const { return start_error_; }

 private:
  friend ScanHandle spawn_scan(std::shared_ptr<IndexedSource> source, WorkerOwner& owner);
  std::optional<std::string> start_error_;
  Sender<ScanReply> failed_replies_;  // only when the thread could not start
};

// The scan predicate: a row of the view and, for `hits_only`, a search hit too. Borrows both.
class VisibleRowFilter final : public RecordPredicate {
 public:
  VisibleRowFilter(const ScanRequest& request, const CompiledView& view)
      : hits_only_(request.hits_only), view_(view) {}
  bool test(const ScanLine& line) override { return call(line); }
  bool call(const ScanLine& line) const {
    return view_.matches(line) && (!hits_only_ || view_.search_hits(line));
  }
  // Nothing to release: the same answer as `call`.
  bool call_once(const ScanLine& line) const { return call(line); }
  bool refuses_runs() const override {
    return hits_only_ ? view_.refuses_hit_runs() : view_.refuses_runs();
  }
  std::size_t refused_prefix(std::string_view bytes) override {
    return hits_only_ ? view_.refused_hit_prefix(bytes) : view_.refused_prefix(bytes);
  }

 private:
  bool hits_only_;
  const CompiledView& view_;
};

// Creates both channels and starts "kesa-scan" with its own handle to the source, owned by
// `owner`, whose cancel abandons the request being served and ends the thread.
ScanHandle spawn_scan(std::shared_ptr<IndexedSource> source, WorkerOwner& owner);
// The same, owned by `process_workers()`.
ScanHandle spawn_scan(std::shared_ptr<IndexedSource> source);

}  // namespace kesa
