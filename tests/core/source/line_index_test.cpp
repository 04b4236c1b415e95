/*
 * Tests a line index that a background pass builds over a byte source. The sources are in-memory
 * data, files and pipe-fed spools. Each test polls progress until the pass reports a total or an
 * error, then looks up both ways: line number to start offset, and offset to line number. The
 * checks cover checkpoints every 1024 lines, the three lookup outcomes, read errors and truncation
 * reported through progress, and lookups that count on from a known (line, offset) pair. They also
 * cover following a spool while it grows, rejecting a stale generation, and ending the indexing
 * thread when the last handle goes.
 */
#include "core/source/line_index.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/memory_source.hpp"
#include "core/pipe_spool.hpp"
#include "core/record/record.hpp"
#include "core/source/spool.hpp"
#include "support/process.hpp"

namespace kesa {
namespace {

using namespace std::chrono_literals;
using test::MemorySource;
using test::PipeSpool;

// Polls every millisecond until a total line count or an error appears. After 20 seconds it
// returns the last progress as it stands, so a stuck index fails the caller's expectations instead
// of hanging the test.
IndexProgress wait_finished(const LineIndex& index) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    IndexProgress p = index.progress();
    if (p.total_lines || p.error || std::chrono::steady_clock::now() > deadline) return p;
    std::this_thread::sleep_for(1ms);
  }
}

// `count` lines of varying length; the offsets of their starts go to `starts`.
std::string make_lines(std::size_t count, bool final_lf, std::vector<std::uint64_t>* starts) {
  std::string data;
  for (std::size_t i = 1; i <= count; ++i) {
    if (starts) starts->push_back(data.size());
    // Line i is {"n":i} padded with i%7 spaces, so line lengths vary. For example, count 2 without
    // a final LF gives a 9-byte first line including its LF, starts {0, 9} and 18 bytes in all.
    data += "{\"n\":" + std::to_string(i) + std::string(i % 7, ' ') + "}";
    // Only the last line can lack its LF, and only when final_lf is false.
    if (i < count || final_lf) data += '\n';
  }
  return data;
}

// An outcome other than kFound carries offset 0, so equality compares lookups whole.
LineLookup found(std::uint64_t offset) { return {LineLookup::kFound, offset}; }
const LineLookup kOut{LineLookup::kOutOfRange, 0};
const LineLookup kNotYet{LineLookup::kNotIndexedYet, 0};

TEST(LineIndex, SmallSources) {
  struct Case {
    std::string data;
    std::uint64_t total;
  };
  // A trailing LF adds no line, so "a\nb\n" has 2 lines like "a\nb". A lone "\n" is one empty
  // line, and empty data has none.
  for (const Case& c :
       {Case{"", 0}, Case{"a\nb", 2}, Case{"a\nb\n", 2}, Case{"\n", 1}, Case{"x", 1}}) {
    SCOPED_TRACE(c.data);
    auto source = std::make_shared<MemorySource>(c.data);
    auto index = spawn_index(source);
    const IndexProgress p = wait_finished(*index);
    EXPECT_EQ(p.total_lines, std::optional<std::uint64_t>(c.total));
    EXPECT_EQ(p.bytes_indexed, c.data.size());
    EXPECT_TRUE(p.source_complete);
    EXPECT_EQ(*index->offset_of_line(0), kOut);
    EXPECT_EQ(*index->offset_of_line(c.total + 1), kOut);
    if (c.data.empty()) {
      EXPECT_TRUE(index->checkpoints().empty());
    } else {
      EXPECT_EQ(*index->offset_of_line(1), found(0));
      EXPECT_EQ(*index->line_of_offset(0), std::optional<std::uint64_t>(1));
    }
  }
}

TEST(LineIndex, CheckpointBoundaries) {
  // The counts hit exactly one and two full 1024-line groups, and one line past each.
  for (std::size_t count : {1024, 1025, 2048, 2049}) {
    for (bool final_lf : {true, false}) {
      SCOPED_TRACE(testing::Message() << count << " lines, final LF " << final_lf);
      std::vector<std::uint64_t> starts;
      auto source = std::make_shared<MemorySource>(make_lines(count, final_lf, &starts));
      auto index = spawn_index(source);
      ASSERT_EQ(wait_finished(*index).total_lines, std::optional<std::uint64_t>(count));

      std::vector<LineIndex::Checkpoint> expect;
      // A checkpoint every 1024 lines, from the first.
      for (std::size_t line : {1u, 1025u, 2049u}) {
        if (line <= count) expect.emplace_back(line, starts[line - 1]);
      }
      EXPECT_EQ(index->checkpoints(), expect);

      for (std::uint64_t n : {1u, 1023u, 1024u, 1025u, 1026u, 2048u, 2049u}) {
        if (n > count) {
          EXPECT_EQ(*index->offset_of_line(n), kOut) << n;
          continue;
        }
        EXPECT_EQ(*index->offset_of_line(n), found(starts[n - 1])) << n;
        EXPECT_EQ(*index->line_of_offset(starts[n - 1]), std::optional<std::uint64_t>(n)) << n;
        // An offset inside the line belongs to it too.
        EXPECT_EQ(*index->line_of_offset(starts[n - 1] + 2), std::optional<std::uint64_t>(n)) << n;
        // Counted on from an earlier answer (before, at or after a checkpoint), or from the
        // checkpoint when the known line lies after the offset.
        for (std::uint64_t k : {1u, 2u, 1000u, 1025u, 1030u, 2049u}) {
          if (k > count) continue;
          // k falls before, at or after n, so the hint is sometimes behind the offset and
          // sometimes past it.
          const LineIndex::Checkpoint known{k, starts[k - 1]};
          EXPECT_EQ(*index->line_of_offset(starts[n - 1] + 1, known),
                    std::optional<std::uint64_t>(n))
              << n << " from " << k;
        }
      }
      EXPECT_EQ(*index->offset_of_line(count + 1), kOut);
    }
  }
}

TEST(LineIndex, LookupFailuresAndReadErrors) {
  auto source = std::make_shared<MemorySource>(make_lines(3000, true, nullptr));
  source->fail_from(1'000'000);  // beyond the data: indexing succeeds
  auto index = spawn_index(source);
  wait_finished(*index);
  // An offset past the source's length gives no line, and no error either.
  EXPECT_EQ(*index->line_of_offset(source->len() + 1), std::nullopt);

  auto failing = std::make_shared<MemorySource>(make_lines(3000, true, nullptr));
  // A failure at byte 100 lands within the first lines, so the pass stops with the error and never
  // sets total_lines.
  failing->fail_from(100);
  auto broken = spawn_index(failing);
  const IndexProgress p = wait_finished(*broken);
  EXPECT_EQ(p.error, std::optional<std::string>("read error: injected failure"));
  EXPECT_EQ(p.total_lines, std::nullopt);
}

TEST(LineIndex, TruncatedFileEndsWithError) {
  test::TempDir dir;
  const std::string path = dir.write("app.log", make_lines(5000, true, nullptr));
  auto source = *open_path_source(path);
  // The source is opened at the full length and then cut to 100 bytes before indexing starts. The
  // pass therefore finds fewer bytes than it expects.
  ASSERT_EQ(::truncate(path.c_str(), 100), 0);
  auto index = spawn_index(source);
  const IndexProgress p = wait_finished(*index);
  EXPECT_EQ(p.error, std::optional<std::string>("read error: file was truncated while reading"));
  EXPECT_EQ(p.total_lines, std::nullopt);
}

TEST(LineIndex, FollowsAGrowingSpool) {
  PipeSpool feed;
  const std::shared_ptr<SpoolSource>& spool = feed.source;
  auto indexed = IndexedSource::create(spool);
  const LineIndex& index = *indexed->index;

  // The pipe gets "a\nb\nc": lines start at 0, 2 and 4, but "c" has no LF yet. The wait below runs
  // until both LFs, at 1 and 3, are indexed.
  ASSERT_EQ(::write(feed.write_end.get(), "a\nb\nc", 5), 5);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (index.progress().bytes_indexed < 4 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(*index.offset_of_line(2), found(2));
  EXPECT_EQ(*index.offset_of_line(3), kNotYet);  // "c" is not complete yet
  EXPECT_EQ(index.progress().total_lines, std::nullopt);
  EXPECT_FALSE(index.progress().source_complete);

  ASSERT_EQ(::write(feed.write_end.get(), "\n", 1), 1);
  while (index.progress().bytes_indexed < 6 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(*index.offset_of_line(3), found(4));
  EXPECT_EQ(*index.offset_of_line(4), kNotYet);

  // line_of_offset_wait sees the line once the index reaches it.
  auto line = line_of_offset_wait(*indexed, spool->generation(), 4, 5s);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line, std::optional<std::uint64_t>(3));
  EXPECT_EQ(line_of_offset_wait(*indexed, spool->generation() + 1, 4, 5s).error().message(),
            "record belongs to a previous version of the source; reload the view");

  feed.write_end.reset();
  EXPECT_EQ(wait_finished(index).total_lines, std::optional<std::uint64_t>(3));
  EXPECT_EQ(*index.offset_of_line(4), kOut);
}

TEST(LineIndex, CheckpointAtTheEndIsHeldBackUntilTheSpoolGrows) {
  PipeSpool feed;
  const std::shared_ptr<SpoolSource>& spool = feed.source;
  auto indexed = IndexedSource::create(spool);
  const LineIndex& index = *indexed->index;
  std::vector<std::uint64_t> starts;
  const std::string head = make_lines(1024, true, &starts);
  std::thread writer([&] {
    ASSERT_EQ(::write(feed.write_end.get(), head.data(), head.size()),
              static_cast<ssize_t>(head.size()));
  });
  writer.join();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Waits until every byte of the 1024 lines is indexed.
  while (index.progress().bytes_indexed < head.size() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  // Line 1025 would start at the current length: not published, not found yet.
  EXPECT_EQ(index.checkpoints(), (std::vector<LineIndex::Checkpoint>{{1, 0}}));
  EXPECT_EQ(*index.offset_of_line(1025), kNotYet);
  EXPECT_EQ(*index.offset_of_line(1024), found(starts[1023]));

  ASSERT_EQ(::write(feed.write_end.get(), "x\n", 2), 2);
  feed.write_end.reset();
  EXPECT_EQ(wait_finished(index).total_lines, std::optional<std::uint64_t>(1025));
  EXPECT_EQ(index.checkpoints(), (std::vector<LineIndex::Checkpoint>{{1, 0}, {1025, head.size()}}));
  EXPECT_EQ(*index.offset_of_line(1025), found(head.size()));
  EXPECT_EQ(*index.line_of_offset(head.size()), std::optional<std::uint64_t>(1025));
}

TEST(LineIndex, AnIndexNotStartedYetAnswersAsBeforeItsFirstPass) {
  struct Case {
    std::string data;
    std::optional<std::uint64_t> line_of_start;  // line_of_offset(0)
  };
  for (const Case& c : {Case{"", std::nullopt}, Case{"a\nb\nc\n", 1}}) {
    SCOPED_TRACE(c.data);
    auto source = std::make_shared<MemorySource>(c.data);
    // make_index builds the index without starting its pass. Progress then knows the source's
    // length and completeness but has counted nothing.
    auto index = make_index(source);
    std::this_thread::sleep_for(5ms);  // nothing runs: the record is the one made up front
    IndexProgress p = index->progress();
    EXPECT_EQ(p.source_len, c.data.size());
    EXPECT_TRUE(p.source_complete);
    EXPECT_EQ(p.bytes_indexed, 0u);
    EXPECT_EQ(p.lines_counted, 0u);
    EXPECT_EQ(p.total_lines, std::nullopt);
    EXPECT_EQ(*index->line_of_offset(0), c.line_of_start);
    // Empty data answers not-yet rather than out of range, since nothing has been counted.
    EXPECT_EQ(*index->offset_of_line(1), c.data.empty() ? kNotYet : found(0));

    // Starting the pass afterwards gives the same totals as an index spawned at once.
    start_index(index);
    p = wait_finished(*index);
    EXPECT_EQ(p.total_lines, std::optional<std::uint64_t>(c.data.empty() ? 0 : 3));
    EXPECT_EQ(index->checkpoints().size(), c.data.empty() ? 0u : 1u);
  }
}

TEST(LineIndex, ReleasingTheLastHandleStopsTheThread) {
  PipeSpool feed;  // the write end stays open: a stalled pipe
  auto indexed = IndexedSource::create(feed.source);
  std::weak_ptr<LineIndex> weak = indexed->index;
  // The pause lets the indexing thread start and block on the empty, still-open pipe.
  std::this_thread::sleep_for(20ms);
  indexed.reset();
  const auto t0 = std::chrono::steady_clock::now();
  while (!weak.expired() && std::chrono::steady_clock::now() - t0 < 5s) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(weak.expired());
  // The index must be gone within a second of the last handle dropping, even though the pipe never
  // ends.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

TEST(LineOfOffsetWait, GivesUpQuietly) {
  // A failed index: absent at once, not an error.
  auto failing = std::make_shared<MemorySource>("a\nb\n");
  // Reads fail from byte 0, so the pass fails on its first read.
  failing->fail_from(0);
  auto indexed = IndexedSource::create(failing);
  wait_finished(*indexed->index);
  // The result is an expected that holds an optional. The value is present, with no error, but it
  // holds no line.
  auto line = line_of_offset_wait(*indexed, failing->generation(), 2, 5s);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line, std::nullopt);
}

TEST(LineOfOffsetFrom, CountsWhereTheIndexHasNotReadYet) {
  std::vector<std::uint64_t> starts;
  auto source = std::make_shared<MemorySource>(make_lines(3000, true, &starts));
  // An index that never ran has read nothing: every answer is counted from the known line.
  const IndexedSource idle(source, std::make_shared<LineIndex>(source));
  auto done = IndexedSource::create(source);
  wait_finished(*done->index);
  const IndexedSource* const sources[] = {&idle, done.get()};
  for (const IndexedSource* indexed : sources) {
    std::pair<std::uint64_t, std::uint64_t> known{1, 0};
    for (std::uint64_t n : {1u, 5u, 1024u, 1025u, 2500u, 3000u}) {
      auto line = line_of_offset_from(*indexed, source->generation(), starts[n - 1], known);
      ASSERT_TRUE(line.has_value());
      EXPECT_EQ(*line, std::optional<std::uint64_t>(n)) << n;
      known = {n, starts[n - 1]};
    }
    // A known line after the offset is not counted from.
    EXPECT_EQ(*line_of_offset_from(*indexed, source->generation(), starts[9], known),
              std::optional<std::uint64_t>(10));
    // A generation that does not match the source's current one is an error with the stale-record
    // text.
    EXPECT_EQ(line_of_offset_from(*indexed, source->generation() + 1, 0, {1, 0}).error().message(),
              std::string(kStaleRecordText));
  }
  // A failed index: absent, not an error.
  auto failing = std::make_shared<MemorySource>("a\nb\n");
  failing->fail_from(0);
  auto broken = IndexedSource::create(failing);
  wait_finished(*broken->index);
  // As with line_of_offset_wait, a failed index gives no line rather than an error.
  EXPECT_EQ(*line_of_offset_from(*broken, failing->generation(), 2, {1, 0}), std::nullopt);
}

}  // namespace
}  // namespace kesa
