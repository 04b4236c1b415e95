// Reads a streamed response body as the server pulls it (`poll`, with a wake-up when nothing is
// ready), but blocking and one chunk at a time, for tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "web/http/http.hpp"

namespace kesa::test {

class BodyReader {
 public:
  explicit BodyReader(web::BodyStream& body) : body_(body) {}

  // The next chunk (never empty); none at the end, or the text of the failure that ends the
  // body.
  std::expected<std::optional<std::string>, std::string> next() {
    while (ready_.empty()) {
      auto woken = std::make_shared<Flag>();
      web::BodyPoll poll = body_.poll([woken] { woken->raise(); });
      switch (poll.state) {
        case web::BodyPoll::State::kChunks:
          for (std::string& chunk : poll.chunks) ready_.push_back(std::move(chunk));
          break;
        case web::BodyPoll::State::kPending:
          // A wake-up dropped unrun (the body cancelled) is caught by the next poll.
          woken->wait_for(std::chrono::milliseconds(100));
          break;
        case web::BodyPoll::State::kEnd:
          return std::optional<std::string>();
        case web::BodyPoll::State::kFailed:
          return std::unexpected(std::move(poll.error));
      }
    }
    std::string chunk = std::move(ready_.front());
    ready_.pop_front();
    return std::optional<std::string>(std::move(chunk));
  }

 private:
  struct Flag {
    std::mutex mutex;
    std::condition_variable changed;
    bool raised = false;

    void raise() {
      {
        std::lock_guard lock(mutex);
        raised = true;
      }
      changed.notify_all();
    }
    void wait_for(std::chrono::milliseconds timeout) {
      std::unique_lock lock(mutex);
      changed.wait_for(lock, timeout, [&] { return raised; });
    }
  };

  web::BodyStream& body_;
  std::deque<std::string> ready_;
};

}  // namespace kesa::test
