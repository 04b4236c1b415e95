#include "web/api/export_stream.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/memory_source.hpp"
#include "web/body_reader.hpp"

namespace kesa::web {
namespace {

std::string numbered_lines(int count) {
  std::string data;
  for (int i = 0; i < count; ++i)
    data += R"({"n":)" + std::to_string(i) +
            R"(,"pad":"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"})"
            "\n";
  return data;
}

struct Download {
  explicit Download(std::shared_ptr<test::MemorySource> memory)
      : source(std::make_shared<IndexedSource>(memory, nullptr)) {
    auto view = compile_view_with(ViewSpec{}, ViewRoleKeys{});
    request.scope =
        JobScope::of_view(std::make_shared<const CompiledView>(std::move(*view)), memory->len());
    request.format = ExportFormat::kJsonl;
  }
  void start() {
    job = std::jthread([this] { export_stream_job(*source, request, channel); });
  }

  std::shared_ptr<IndexedSource> source;
  JobRequest request;
  std::shared_ptr<DownloadChannel> channel = std::make_shared<DownloadChannel>();
  std::jthread job;
};

TEST(ExportStream, StreamsTheWholeExportInChunksOfAtLeast64KiB) {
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
  for (std::size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_GE(sizes[i], DOWNLOAD_CHUNK_BYTES);
}

TEST(ExportStream, AReadFailureEndsTheBodyWithAnErrorAfterTheChunksSent) {
  const std::string data = numbered_lines(100000);  // several 1 MiB scan blocks
  auto memory = std::make_shared<test::MemorySource>(data);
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
  ASSERT_EQ(channel->poll([] {}).chunks.size(), 8u);
  while (sent.load() < 16) std::this_thread::yield();
  EXPECT_EQ(sent.load(), 16);
  channel->close_receiving();
}

TEST(ExportStream, AtMostTwoDownloadsAreAdmitted) {
  std::atomic<std::uint64_t> running{0};
  EXPECT_TRUE(admit_export(running, 2));
  EXPECT_TRUE(admit_export(running, 2));
  EXPECT_FALSE(admit_export(running, 2));
  EXPECT_EQ(running.load(), 2u);
  {
    RunningExportGuard guard(nullptr, running);
    RunningExportGuard moved(std::move(guard));
  }
  EXPECT_EQ(running.load(), 1u);  // released once, by the guard that ended up holding it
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

  EXPECT_EQ(channel.poll(wake).state, State::kPending);
  channel.close_sending();
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(channel.poll(wake).state, State::kEnd);

  channel.close_receiving();
  taken = channel.poll(wake);
  EXPECT_EQ(taken.state, State::kFailed);
  EXPECT_EQ(taken.error, kClientWentAwayText);
}

TEST(ExportStream, WrittenChunksComeBackAsSpareBuffers) {
  DownloadChannel channel;
  std::vector<std::string> written;
  for (int i = 0; i < 12; ++i) written.emplace_back(std::string(100000, 'x'));
  channel.recycle(written);
  EXPECT_TRUE(written.empty());
  int spare = 0;
  while (true) {
    const std::string buffer = channel.take_spare();
    if (buffer.capacity() < 100000) break;
    EXPECT_TRUE(buffer.empty());
    ++spare;
  }
  EXPECT_EQ(spare, 8);  // at most a channel's worth is kept
}

}  // namespace
}  // namespace kesa::web
