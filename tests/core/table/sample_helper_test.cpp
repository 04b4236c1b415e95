// A sample whose middle picks are read and added on a helper thread gives what a sample on one
// thread gives: the same statistics as the lines added in order, the same failure, and the same
// answer when the helper cannot start.
#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "core/memory_source.hpp"
#include "core/platform/worker_thread.hpp"
#include "core/table/sample.hpp"

namespace kesa {
namespace {

using test::MemorySource;

// A `MemorySource` that notes which threads read it.
class ReadersSeen final : public Source {
 public:
  explicit ReadersSeen(std::string data) : inner_(std::move(data)) {}

  std::uint64_t generation() const override { return inner_.generation(); }
  std::uint64_t len() const override { return inner_.len(); }
  bool is_complete() const override { return true; }
  std::expected<std::size_t, SourceError> read_at(std::uint64_t offset,
                                                  std::span<char> buffer) const override {
    note();
    return inner_.read_at(offset, buffer);
  }
  std::expected<std::optional<std::size_t>, SourceError> read_at_if_cached(
      std::uint64_t offset, std::span<char> buffer) const override {
    note();
    return inner_.read_at_if_cached(offset, buffer);
  }
  const std::string& display_name() const override { return inner_.display_name(); }
  std::optional<std::filesystem::path> path() const override { return std::nullopt; }
  SourceChange check_change() const override { return {}; }
  void wait_for_growth(std::uint64_t, std::chrono::nanoseconds) const override {}
  std::optional<std::string> error() const override { return std::nullopt; }

  std::size_t readers() const {
    std::lock_guard lock(mutex_);
    return readers_.size();
  }

 private:
  void note() const {
    std::lock_guard lock(mutex_);
    readers_.insert(std::this_thread::get_id());
  }

  MemorySource inner_;
  mutable std::mutex mutex_;
  mutable std::set<std::thread::id> readers_;
};

// Everything of a sample that a mode reads.
void expect_same(const SampleResult& got, const SampleResult& want) {
  EXPECT_EQ(got.lines, want.lines);
  EXPECT_EQ(got.final, want.final);
  EXPECT_EQ(got.schema.fields, want.schema.fields);  // paths, counters, widths in order
  EXPECT_EQ(got.schema.default_columns, want.schema.default_columns);
  EXPECT_EQ(got.schema.time, want.schema.time);
  EXPECT_EQ(got.schema.level, want.schema.level);
  EXPECT_EQ(got.schema.message, want.schema.message);
  EXPECT_EQ(got.schema.objects, want.schema.objects);
  EXPECT_EQ(got.schema.malformed, want.schema.malformed);
  EXPECT_EQ(got.schema.time_width, want.schema.time_width);
}

// Lines with the key "k<i>" and a value padded to `pad(i)` bytes; some of them lines that are
// not JSON, some with CR LF ends.
template <typename Pad>
std::string lines(int count, Pad pad) {
  std::string out;
  for (int i = 1; i <= count; ++i) {
    if (i % 97 == 0) {
      out += "not json " + std::to_string(i);
    } else {
      out += R"({"time":"2024-03-01T00:00:)" + std::to_string(10 + i % 50) + R"(Z","k)" +
             std::to_string(i) + R"(":")" + std::string(pad(i), 'x') + "\"}";
    }
    out += i % 5 == 0 ? "\r\n" : "\n";
  }
  return out;
}

// Two paths a line, of 700 keys in turn: the head's lines bring 128 paths, the middle's reach
// the 256 recorded and the tail's are left out, so which paths are recorded depends on the order
// the lines go in.
std::string many_paths() {
  std::string out;
  for (int i = 0; i < 3000; ++i) {
    out += R"({"p)" + std::to_string(i % 700) + R"(":{"a":)" + std::to_string(i) + "}}\n";
  }
  return out;
}

struct Case {
  const char* name;
  std::string data;
  std::size_t readers;  // threads that read: a helper only where there is a middle
};

const auto few = [](int) { return std::size_t{5}; };

// 64 short lines, one of 3 MiB and 64 short ones: every middle pick falls inside the long line.
std::string around_a_long_line() {
  return lines(64, few) + "{\"long\":\"" + std::string(3 << 20, 'x') + "\"}\n" + lines(64, few);
}

std::vector<Case> cases() {
  return {
      {"empty", "", 1},
      {"one line without LF", R"({"a":1})", 1},
      {"a head and a tail that meet", lines(100, few), 1},
      {"a head, a tail and middle picks", lines(3000, few), 2},
      {"lines longer than the windows",
       lines(400,
             [](int i) -> std::size_t { return i % 50 == 0  ? 70000
                                               : i % 7 == 0 ? 9000
                                                            : 10; }),
       2},
      {"head lines longer than the head's window",
       lines(300, [](int i) -> std::size_t { return i < 10 ? 100000 : 20; }), 2},
      {"every pick inside a line longer than the windows", around_a_long_line(), 2},
      {"a line over the sample cap in the head",
       std::string(2 * 1024 * 1024, 'x') + "\n" + lines(500, few), 2},
      {"more paths than are recorded", many_paths(), 2},
  };
}

TEST(SampleHelperTest, GivesTheSampleOfOneThread) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    MemorySource one(c.data);
    ReadersSeen two(c.data);
    auto want = sample_source(one, TimeFormat::default_format());
    auto got = sample_source(two, TimeFormat::default_format(), SampleReads::kHelperThread);
    ASSERT_TRUE(want);
    ASSERT_TRUE(got);
    expect_same(*got, *want);
    EXPECT_EQ(two.readers(), c.readers);
  }
}

TEST(SampleHelperTest, ReadsTheLongLineOnce) {
  // As on one thread: the picks inside a 3 MiB line read it once between them.
  MemorySource source(around_a_long_line());
  auto result = sample_source(source, TimeFormat::default_format(), SampleReads::kHelperThread);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->lines, 128u);
  EXPECT_LT(source.bytes_read(), (3u << 20) + 1024 * 1024);
}

TEST(SampleHelperTest, MeetsTheFailureOfOneThread) {
  // Reads fail from a point in the head, the middle or the tail: the sample fails with the
  // same error, or succeeds, as it does on one thread.
  const std::string data =
      lines(3000, [](int i) -> std::size_t { return i % 500 == 0 ? 70000 : 12; });
  for (const std::uint64_t from :
       {std::uint64_t{0}, std::uint64_t{500}, std::uint64_t{40000}, data.size() / 3,
        data.size() / 2, data.size() - 3000, data.size() - 10}) {
    SCOPED_TRACE(from);
    MemorySource one(data);
    MemorySource two(data);
    one.fail_from(from);
    two.fail_from(from);
    auto want = sample_source(one, TimeFormat::default_format());
    auto got = sample_source(two, TimeFormat::default_format(), SampleReads::kHelperThread);
    ASSERT_EQ(got.has_value(), want.has_value());
    if (want) {
      expect_same(*got, *want);
    } else {
      EXPECT_EQ(got.error(), want.error());
    }
  }
}

TEST(SampleHelperTest, AHelperThatCannotStartLeavesTheReadsToTheCaller) {
  const std::string data = lines(3000, [](int i) -> std::size_t { return 5 + i % 30; });
  MemorySource one(data);
  auto want = sample_source(one, TimeFormat::default_format());
  ASSERT_TRUE(want);
  testing::fail_thread_starts(1, EAGAIN);
  ReadersSeen two(data);
  auto got = sample_source(two, TimeFormat::default_format(), SampleReads::kHelperThread);
  testing::fail_thread_starts(0, 0);
  ASSERT_TRUE(got);
  expect_same(*got, *want);
  EXPECT_EQ(two.readers(), 1u);
}

}  // namespace
}  // namespace kesa
