/*
 * Carries export bytes from a job to a response body through a bounded channel. `ChannelWriter`
 * buffers writes and hands full chunks to `DownloadChannel::send`, which blocks on the condition
 * variable until there is room. The server's `poll` drains queued chunks and later returns them
 * through `recycle`; `take_spare` gives those emptied buffers back to the writer. One mutex guards
 * the queue, the spares, the stored wake callback and the closed flag, and callbacks and
 * notifications run after it is released.
 */
#include "web/api/export_stream.hpp"

#include <cerrno>

namespace kesa::web {

bool DownloadChannel::send(Item item) {
  std::unique_lock lock(mutex_);
  // Checking `receiver_gone_` here lets the `notify_all` in `close_receiving` release a sender
  // blocked on a full queue.
  changed_.wait(lock, [&] {
    return receiver_gone_.load(std::memory_order_relaxed) || items_.size() < DOWNLOAD_CHANNEL_ITEMS;
  });
  if (receiver_gone_.load(std::memory_order_relaxed)) return false;
  items_.push_back(std::move(item));
  const Clock::time_point now = now_();
  // `last_send_` starts at the clock's epoch, so with the steady clock the first send is normally
  // not quick. Sends 0.5 ms apart wake a waiting poll only when the fourth item is queued.
  const bool quick = now - last_send_ < DOWNLOAD_QUICK_SEND;
  last_send_ = now;
  if (!quick || items_.size() >= DOWNLOAD_WAKE_ITEMS ||
      std::holds_alternative<Failure>(items_.back())) {
    wake_receiver(lock);
  }
  return true;
}

void DownloadChannel::wake_receiver(std::unique_lock<std::mutex>& lock) {
  // `std::exchange` clears `wake_`, so each stored callback runs at most once, and it runs after
  // the unlock, never under the channel mutex.
  std::function<void()> wake = std::exchange(wake_, nullptr);
  lock.unlock();
  if (wake) wake();
}

BodyPoll DownloadChannel::poll(std::function<void()> wake) {
  BodyPoll out;
  {
    std::lock_guard lock(mutex_);
    if (receiver_gone_.load(std::memory_order_relaxed)) {
      out.state = BodyPoll::State::kFailed;
      out.error = kClientWentAwayText;
      return out;
    }
    // Chunks are taken only up to the first `Failure`, so everything sent before a failure is
    // delivered before the failure is reported.
    while (!items_.empty()) {
      auto* chunk = std::get_if<std::string>(&items_.front());
      if (chunk == nullptr) break;
      out.chunks.push_back(std::move(*chunk));
      items_.pop_front();
    }
    if (!out.chunks.empty()) {
      out.state = BodyPoll::State::kChunks;
    } else if (!items_.empty()) {
      // A failure; the chunks before it went out with an earlier poll.
      out.state = BodyPoll::State::kFailed;
      out.error = std::move(std::get<Failure>(items_.front()).text);
      items_.pop_front();
    } else if (sending_closed_) {
      out.state = BodyPoll::State::kEnd;
    } else {
      out.state = BodyPoll::State::kPending;
      wake_ = std::move(wake);
    }
  }
  if (out.state == BodyPoll::State::kChunks) changed_.notify_all();  // room for the sender
  return out;
}

void DownloadChannel::recycle(std::vector<std::string>& chunks) {
  std::lock_guard lock(mutex_);
  for (std::string& chunk : chunks) {
    // Capped at the channel size; chunks past the cap are freed when the vector is cleared below.
    if (spare_.size() == DOWNLOAD_CHANNEL_ITEMS) break;
    chunk.clear();
    spare_.push_back(std::move(chunk));
  }
  chunks.clear();
}

std::string DownloadChannel::take_spare() {
  std::lock_guard lock(mutex_);
  if (spare_.empty()) return {};
  std::string spare = std::move(spare_.back());
  spare_.pop_back();
  return spare;
}

void DownloadChannel::close_sending() {
  std::unique_lock lock(mutex_);
  sending_closed_ = true;
  wake_receiver(lock);
}

void DownloadChannel::close_receiving() {
  // Freed outside the lock.
  std::deque<Item> dropped;
  std::vector<std::string> spare;
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    receiver_gone_.store(true, std::memory_order_relaxed);
    dropped.swap(items_);
    spare.swap(spare_);
    wake.swap(wake_);
  }
  changed_.notify_all();
}

std::expected<std::size_t, IoError> ChannelWriter::write(std::string_view bytes) {
  buffer_.append(bytes);
  // Each write is taken whole, and a chunk goes out once the buffer reaches 256 KiB, so a chunk
  // can exceed that by up to one write.
  if (buffer_.size() >= DOWNLOAD_CHUNK_BYTES) {
    if (auto flushed = flush(); !flushed) return std::unexpected(std::move(flushed.error()));
  }
  return bytes.size();
}

std::expected<void, IoError> ChannelWriter::flush() {
  if (buffer_.empty()) return {};
  // A recycled buffer keeps its capacity. The reserve leaves room for a full chunk plus one export
  // buffer's worth of bytes.
  std::string chunk = std::exchange(buffer_, channel_->take_spare());
  buffer_.reserve(DOWNLOAD_CHUNK_BYTES + EXPORT_BUFFER_BYTES);
  if (!channel_->send(std::move(chunk))) {
    return std::unexpected(IoError{IoError::Kind::kOs, EPIPE, std::string(kClientWentAwayText)});
  }
  return {};
}

namespace {

void run_export(const IndexedSource& source, const JobRequest& request,
                const std::shared_ptr<DownloadChannel>& channel) {
  ChannelWriter writer(channel);
  ExportProgress progress;
  auto done = export_records(source, request, writer, progress, channel->receiver_gone());
  if (!done) {
    // The writer's buffered bytes are dropped: the failure follows what was already sent.
    channel->send(DownloadChannel::Failure{done.error().message()});
    return;
  }
  if (auto flushed = writer.flush(); !flushed) {
    channel->send(DownloadChannel::Failure{flushed.error().message()});
  }
}

}  // namespace

void export_stream_job(const IndexedSource& source, const JobRequest& request,
                       const std::shared_ptr<DownloadChannel>& channel,
                       std::optional<RunSlot> slot) {
  // Any exception becomes a generic failure item; the inner try keeps a throwing send from
  // escaping this function.
  try {
    run_export(source, request, channel);
  } catch (...) {
    try {
      channel->send(DownloadChannel::Failure{"internal error"});
    } catch (...) {
    }
  }
  slot.reset();
  channel->close_sending();
}

}  // namespace kesa::web
