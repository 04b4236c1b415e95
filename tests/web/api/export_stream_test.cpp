/*
 * Exercises the download path of an export: export_stream_job writes a view's records into a
 * DownloadChannel on its own thread, while ExportBodyStream, read through the test BodyReader,
 * drains it as a response body. The cases check chunk sizes and order, a read failure that ends
 * the body after the chunks already sent, and a reader that leaves and so unblocks the job. They
 * also check the bound of eight queued chunks and the states poll reports. Finally they cover when
 * a send wakes a waiting receiver under a fake clock, and how written buffers come back as spares.
 */
#include "web/api/export_stream.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/memory_source.hpp"
#include "web/body_reader.hpp"

namespace kesa::web {
namespace {

// Each line is about 56 bytes plus its number's digits, and every line differs. For 20000 lines
// that is about 1.2 MB, several 256 KiB chunks, and a lost or reordered line would show in the
// comparison.
std::string numbered_lines(int count) {
  std::string data;
  for (int i = 0; i < count; ++i)
    data += R"({"n":)" + std::to_string(i) +
            R"(,"pad":"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"})"
            "\n";
  return data;
}

// Holds what the job thread uses. The job member is declared last, so it is destroyed, and its
// thread joined, before the source, request and channel go away.
struct Download {
  explicit Download(std::shared_ptr<test::MemorySource> memory)
      : source(std::make_shared<IndexedSource>(memory, nullptr)) {
    auto view = compile_view_with(ViewSpec{}, ViewRoleKeys{});
    // The scope ends at the memory's full length, so the job exports every byte of the data.
    request.scope =
        JobScope::of_view(std::make_shared<const CompiledView>(std::move(*view)), memory->len());
    request.format = ExportFormat::kJsonl;
  }
  void start() {
    // The thread captures this, so the Download must stay where it is while the job runs.
    job = std::jthread([this] { export_stream_job(*source, request, channel); });
  }

  std::shared_ptr<IndexedSource> source;
  JobRequest request;
  std::shared_ptr<DownloadChannel> channel = std::make_shared<DownloadChannel>();
  std::jthread job;
};

TEST(ExportStream, StreamsTheWholeExportInChunksOfAtLeast256KiB) {
  const std::string data = numbered_lines(20000);
  Download download(std::make_shared<test::MemorySource>(data));
  download.start();
  ExportBodyStream stream(download.channel);
  test::BodyReader body(stream);
  std::string received;
  std::vector<std::size_t> sizes;
  for (;;) {
    auto chunk = body.next();
    ASSERT_TRUE(chunk) << chunk.error();
    if (!*chunk) break;
    sizes.push_back((*chunk)->size());
    received += **chunk;
  }
  EXPECT_EQ(received, data);
  ASSERT_GT(sizes.size(), 2u);
  // Only the last chunk may be shorter than DOWNLOAD_CHUNK_BYTES. The ASSERT_GT above makes sure
  // more than one full chunk is checked.
  for (std::size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_GE(sizes[i], DOWNLOAD_CHUNK_BYTES);
}

TEST(ExportStream, AReadFailureEndsTheBodyWithAnErrorAfterTheChunksSent) {
  const std::string data = numbered_lines(100000);  // several 1 MiB scan blocks
  auto memory = std::make_shared<test::MemorySource>(data);
  // The failure starts three quarters of the way in, past several scan blocks, so some chunks are
  // sent before the read fails.
  memory->fail_from(data.size() * 3 / 4);
  Download download(memory);
  download.start();
  ExportBodyStream stream(download.channel);
  test::BodyReader body(stream);
  std::size_t received = 0;
  for (;;) {
    auto chunk = body.next();
    if (!chunk) {
      EXPECT_EQ(chunk.error(), "read error: injected failure");
      break;
    }
    // A clean end here would mean the failure was swallowed and a short export looked complete.
    ASSERT_TRUE(*chunk) << "a failed export must not end cleanly";
    received += (*chunk)->size();
  }
  EXPECT_GT(received, 0u);
  EXPECT_LT(received, data.size());
}

TEST(ExportStream, AnAbandonedBodyReleasesTheJob) {
  Download download(std::make_shared<test::MemorySource>(numbered_lines(100000)));
  download.start();
  {
    ExportBodyStream stream(download.channel);
    // The job is streaming, then the reader goes away.
    ASSERT_TRUE(test::BodyReader(stream).next());
  }
  // The stream's destruction closes the receiving side. The job's blocked send then returns false
  // and the job returns, so join does not hang.
  download.job.join();  // returns: the blocked send failed and the export stopped
  EXPECT_TRUE(download.channel->receiver_gone().load());
}

TEST(ExportStream, ASlowReaderHoldsAtMostEightChunksQueued) {
  auto channel = std::make_shared<DownloadChannel>();
  std::atomic<int> sent{0};
  std::jthread producer([&] {
    while (channel->send(std::string(10, 'x'))) ++sent;
  });
  while (sent.load() < 8) std::this_thread::yield();
  // The ninth send waits for the reader; once the eight are taken, exactly eight more go in.
  EXPECT_EQ(sent.load(), 8);
  // One poll takes all eight queued chunks at once, which frees room for exactly eight more sends.
  ASSERT_EQ(channel->poll([] {}).chunks.size(), 8u);
  while (sent.load() < 16) std::this_thread::yield();
  EXPECT_EQ(sent.load(), 16);
  // Closing the receiver makes the producer's blocked send return false, ending its loop so the
  // jthread can join.
  channel->close_receiving();
}

TEST(ExportStream, PollTakesEverythingQueuedAndWakesOnceWhenMoreComes) {
  using State = BodyPoll::State;
  DownloadChannel channel;
  int wakes = 0;
  auto wake = [&] { ++wakes; };
  EXPECT_EQ(channel.poll(wake).state, State::kPending);
  ASSERT_TRUE(channel.send(std::string("a")));
  ASSERT_TRUE(channel.send(std::string("b")));
  EXPECT_EQ(wakes, 1);  // the first send wakes the waiting poll; the second finds nobody waiting
  BodyPoll taken = channel.poll(wake);
  EXPECT_EQ(taken.state, State::kChunks);
  EXPECT_EQ(taken.chunks, (std::vector<std::string>{"a", "b"}));

  // A failure comes after the chunks queued before it, then ends the body.
  ASSERT_TRUE(channel.send(std::string("c")));
  ASSERT_TRUE(channel.send(DownloadChannel::Failure{"read error: gone"}));
  taken = channel.poll(wake);
  EXPECT_EQ(taken.chunks, std::vector<std::string>{"c"});
  taken = channel.poll(wake);
  EXPECT_EQ(taken.state, State::kFailed);
  EXPECT_EQ(taken.error, "read error: gone");

  // After a failure is delivered, the channel reports pending again until the sender closes, and
  // this poll registers a waker.
  EXPECT_EQ(channel.poll(wake).state, State::kPending);
  channel.close_sending();
  // close_sending wakes the poll registered above, making two wakes in all.
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(channel.poll(wake).state, State::kEnd);

  channel.close_receiving();
  taken = channel.poll(wake);
  // Once the receiver is closed, poll reports a failure with kClientWentAwayText rather than an
  // end.
  EXPECT_EQ(taken.state, State::kFailed);
  EXPECT_EQ(taken.error, kClientWentAwayText);
}

// The fake clock of the wake-up cases: every send reads it, the case moves it.
std::chrono::steady_clock::time_point fake_now;
// Passed to the channel as its clock, so each step sets the time between sends exactly.
std::chrono::steady_clock::time_point read_fake_now() { return fake_now; }

TEST(ExportStream, QuickSendsWakeTheReceiverOnceFourAreQueued) {
  enum Kind { kChunk, kFailure, kClose };
  struct Step {
    int after_ms;  // since the step before
    Kind kind;
    bool wakes;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // The cases show the rule: sends 1 ms apart stay quiet until four chunks are queued since the
  // last drain, while a gap of 2 ms, a failure, or the end wakes the receiver at once.
  const std::vector<Case> cases = {
      {"the first send wakes", {{0, kChunk, true}}},
      {"quick sends gather four chunks",
       {{0, kChunk, true},
        {1, kChunk, false},
        {1, kChunk, false},
        {1, kChunk, false},
        {1, kChunk, true},
        {1, kChunk, false}}},
      {"a slow send wakes at once",
       {{0, kChunk, true}, {1, kChunk, false}, {2, kChunk, true}, {5, kChunk, true}}},
      {"a failure wakes at once", {{0, kChunk, true}, {1, kChunk, false}, {0, kFailure, true}}},
      {"the end wakes at once", {{0, kChunk, true}, {1, kChunk, false}, {0, kClose, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case restarts from the same fake time, and it gets a fresh channel.
    fake_now = std::chrono::steady_clock::time_point(std::chrono::hours(1));
    DownloadChannel channel(&read_fake_now);
    bool woken = false;
    std::string received;
    // The receiver as the server runs it: on a wake-up it takes everything and waits again.
    auto wait = [&] {
      for (;;) {
        BodyPoll poll = channel.poll([&] { woken = true; });
        for (const std::string& chunk : poll.chunks) received += chunk;
        // Returns once poll stops handing out chunks, so a pending result leaves a waker
        // registered for the next send.
        if (poll.state != BodyPoll::State::kChunks) return poll.state;
      }
    };
    ASSERT_EQ(wait(), BodyPoll::State::kPending);
    std::string sent;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      fake_now += std::chrono::milliseconds(step.after_ms);
      woken = false;
      if (step.kind == kChunk) {
        sent += std::to_string(i);
        ASSERT_TRUE(channel.send(std::to_string(i)));
      } else if (step.kind == kFailure) {
        ASSERT_TRUE(channel.send(DownloadChannel::Failure{"read error: gone"}));
      } else {
        channel.close_sending();
      }
      EXPECT_EQ(woken, step.wakes) << "step " << i;
      // Only a woken receiver drains, so quiet sends stay queued and gather toward the fourth.
      if (woken) wait();
    }
    channel.close_sending();
    // The final close and drain deliver whatever is still queued.
    wait();
    EXPECT_EQ(received, sent);  // every chunk arrives, in order, woken or not
  }
}

TEST(ExportStream, WrittenChunksComeBackAsSpareBuffers) {
  DownloadChannel channel;
  std::vector<std::string> written;
  for (int i = 0; i < 12; ++i) written.emplace_back(std::string(100000, 'x'));
  // Recycling moves the buffers out of the vector, leaving it empty.
  channel.recycle(written);
  EXPECT_TRUE(written.empty());
  int spare = 0;
  while (true) {
    const std::string buffer = channel.take_spare();
    // Spare buffers come back emptied with their capacity kept. Once the spares run out,
    // take_spare gives a smaller buffer and the loop stops.
    if (buffer.capacity() < 100000) break;
    EXPECT_TRUE(buffer.empty());
    ++spare;
  }
  EXPECT_EQ(spare, 8);  // at most a channel's worth is kept
}

}  // namespace
}  // namespace kesa::web
