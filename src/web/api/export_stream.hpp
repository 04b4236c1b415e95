// The streamed body of an export download: a blocking job runs the core export writer into a
// `ChannelWriter`, which hands chunks of at least 256 KiB (all but the last) through a bounded
// channel of 8 items to `ExportBodyStream`, the response body the server pulls from. The server
// takes every queued chunk at once and writes them together while the job fills the channel
// again; written chunks come back to the writer as spare buffers, so a download allocates its
// buffers once instead of once per chunk.
//
// Waking a server thread costs the job a system call, so a job that keeps sending wakes the
// waiting server only once half the channel (4 chunks) is queued, and the server writes them
// in one go; a send that comes 2 ms or more after the one before (a sparse export), a failure
// and the end of the body wake it at once. Chunks sent quickly just before the export finds
// nothing more for a while wait for its next send or its end, as bytes in the export's own
// buffer wait for it to fill.
//
// Memory per download is bounded by the export's own 64 KiB buffer, the writer's buffer, the
// 8 queued chunks, the chunks being written and 8 spare ones (each under 320 KiB, about 8 MiB
// in all): a slow reader makes the job wait in its send, so it slows the scan instead of filling
// memory. A reader that goes away (the body cancelled or destroyed) wakes the job, whose next
// send fails with "client went away", and sets the export's cancel flag so that a scan finding
// nothing to write stops too. A failure after the first byte reaches the body as an error, never
// as a clean end, so the browser does not keep a truncated file as complete.
//
// Threads: the job (one blocking-pool thread) sends; the server's polls (one at a time)
// receive; `cancel` may come from any thread. One mutex guards the channel's small record.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/export/export.hpp"
#include "web/http/http.hpp"
#include "web/session/run_limit.hpp"

namespace kesa::web {

inline constexpr std::size_t DOWNLOAD_CHANNEL_ITEMS = 8;
// Each chunk sent costs the job a lock and, now and then, a wake-up of the server: a chunk
// carries several of the export's 64 KiB buffers.
inline constexpr std::size_t DOWNLOAD_CHUNK_BYTES = 262144;
// A quick send leaves a waiting receiver asleep until this many items are queued.
inline constexpr std::size_t DOWNLOAD_WAKE_ITEMS = DOWNLOAD_CHANNEL_ITEMS / 2;
// A send at least this long after the one before is not quick.
inline constexpr auto DOWNLOAD_QUICK_SEND = std::chrono::milliseconds(2);
inline constexpr std::string_view kClientWentAwayText = "client went away";
// The failure of a download whose job the stopping server dropped before it ran.
inline constexpr std::string_view kServerStoppingText = "the server is stopping";

// One download's bounded channel: chunks or one failure text from the job to the body.
class DownloadChannel {
 public:
  struct Failure {
    std::string text;
  };
  using Item = std::variant<std::string, Failure>;
  using Clock = std::chrono::steady_clock;

  // `now` is the clock that tells quick sends from slow ones (tests give a fake one).
  explicit DownloadChannel(Clock::time_point (*now)() = &Clock::now) : now_(now) {}

  // Waits while 8 items are queued; false (the item dropped) once the body is gone. Wakes a
  // waiting receiver unless the send is quick and fewer than 4 items are queued.
  bool send(Item item);
  // Every chunk queued now, or what ends the body, without waiting; on kPending `wake` is
  // called once, outside the lock, by the next send that wakes (above) or the close.
  BodyPoll poll(std::function<void()> wake);
  // Keeps written chunks (emptied, their memory kept) for `take_spare`, up to 8.
  void recycle(std::vector<std::string>& chunks);
  // A spare buffer, or an empty string when there is none.
  std::string take_spare();
  // The job is done sending; the body ends after the queued items.
  void close_sending();
  // The body is gone: queued items are dropped, a waiting sender wakes and fails.
  void close_receiving();
  // Set once the body is gone; the export's cancel flag.
  const std::atomic<bool>& receiver_gone() const { return receiver_gone_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;  // the sender waits on it for room
  // Wakes the receiver outside the lock, if it is waiting in a poll.
  void wake_receiver(std::unique_lock<std::mutex>& lock);

  std::deque<Item> items_;
  std::vector<std::string> spare_;
  std::function<void()> wake_;
  bool sending_closed_ = false;
  Clock::time_point (*now_)();
  Clock::time_point last_send_{};  // the clock's epoch before the first send
  std::atomic<bool> receiver_gone_{false};
};

// The byte sink of the export job: collects writes and sends them as chunks of 256 KiB or more.
class ChannelWriter final : public ByteWriter {
 public:
  explicit ChannelWriter(std::shared_ptr<DownloadChannel> channel) : channel_(std::move(channel)) {}
  std::expected<std::size_t, IoError> write(std::string_view bytes) override;
  // Sends what is buffered as one chunk; "client went away" once the body is gone.
  std::expected<void, IoError> flush() override;

 private:
  std::string buffer_;
  std::shared_ptr<DownloadChannel> channel_;
};

// The response body over the receiving end of a download's channel. Destroying it or
// cancelling it releases the job.
class ExportBodyStream final : public BodyStream {
 public:
  explicit ExportBodyStream(std::shared_ptr<DownloadChannel> channel)
      : channel_(std::move(channel)) {}
  ~ExportBodyStream() override { channel_->close_receiving(); }
  BodyPoll poll(std::function<void()> wake) override { return channel_->poll(std::move(wake)); }
  void recycle(std::vector<std::string>& chunks) override { channel_->recycle(chunks); }
  void cancel() override { channel_->close_receiving(); }

 private:
  std::shared_ptr<DownloadChannel> channel_;
};

// The job body: exports `request` into the channel, flushes the rest as the last chunk on
// success, or sends the failure's text; then gives back `slot` and only then closes the channel,
// so a browser that starts its next download as soon as this body ends is admitted. Never
// throws.
void export_stream_job(const IndexedSource& source, const JobRequest& request,
                       const std::shared_ptr<DownloadChannel>& channel,
                       std::optional<RunSlot> slot = std::nullopt);

}  // namespace kesa::web
