// An unbounded multi-producer, single-consumer channel between threads: a `Sender` (copyable,
// one per producer) and a `Receiver` (move-only). Sending never blocks; it fails when the
// receiver is gone. Receiving blocks, or not, and reports when every sender is gone or the
// channel was closed through a `ChannelCloser` (which an owner of the receiving thread keeps to
// end it without holding a sender).
//
// Both ends share one small record guarded by one mutex, held only to push, pop or update the
// counts: never across a wait that could block another lock, and never together with another.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace kesa {

namespace channel_detail {
template <class T>
struct State {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 1;
  bool receiver_alive = true;
  bool closed = false;  // closed from outside: receives end, sends fail
};
}  // namespace channel_detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { reset(); }

  // Queues the value; false when the receiver has been released (the value is dropped).
  bool send(T value) const {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive || state_->closed) return false;
      state_->queue.push_back(std::move(value));
    }
    state_->ready.notify_one();
    return true;
  }

  void reset() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->senders;
    }
    state_->ready.notify_all();
    state_.reset();
  }

 private:
  std::shared_ptr<channel_detail::State<T>> state_;
};

// Closes a channel without keeping it alive: the receiver sees the end at its next receive
// (whatever is queued is not delivered) and every later send fails. Copyable; closing a
// channel whose ends are gone does nothing.
template <class T>
class ChannelCloser {
 public:
  ChannelCloser() = default;
  explicit ChannelCloser(std::weak_ptr<channel_detail::State<T>> state)
      : state_(std::move(state)) {}

  void close() const {
    auto state = state_.lock();
    if (!state) return;
    {
      std::lock_guard lock(state->mutex);
      state->closed = true;
    }
    state->ready.notify_all();
  }

 private:
  std::weak_ptr<channel_detail::State<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      reset();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { reset(); }

  // Waits for the next value; none once the queue is empty and every sender is gone.
  std::optional<T> recv() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(
        lock, [&] { return !state_->queue.empty() || state_->senders == 0 || state_->closed; });
    if (state_->closed) return std::nullopt;
    return pop_locked();
  }

  // A closer of this channel.
  ChannelCloser<T> closer() const { return ChannelCloser<T>(state_); }

  // Everything queued now; never waits.
  std::vector<T> drain() {
    std::vector<T> out;
    if (!state_) return out;
    std::lock_guard lock(state_->mutex);
    out.reserve(state_->queue.size());
    for (auto& v : state_->queue) out.push_back(std::move(v));
    state_->queue.clear();
    return out;
  }

  void reset() {
    if (!state_) return;
    std::deque<T> dropped;  // destroyed after unlocking
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->queue);
    }
    state_.reset();
  }

 private:
  std::optional<T> pop_locked() {
    if (state_->queue.empty()) return std::nullopt;
    std::optional<T> v(std::move(state_->queue.front()));
    state_->queue.pop_front();
    return v;
  }

  std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<channel_detail::State<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace kesa
