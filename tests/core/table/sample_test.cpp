#include "core/table/sample.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/memory_source.hpp"
#include "core/record_of.hpp"
#include "core/table/default_columns.hpp"

namespace kesa {
namespace {

using test::MemorySource;

// Lines {"n":i} for i = 1..count, each ending in LF.
std::string numbered(int count, std::size_t pad = 0) {
  std::string out;
  for (int i = 1; i <= count; ++i) {
    out += R"({"n":)" + std::to_string(i);
    if (pad > 0) out += R"(,"p":")" + std::string(pad, 'x') + "\"";
    out += "}\n";
  }
  return out;
}

TEST(SplitMixTest, KnownSequence) {
  SplitMix64 rng(0);
  EXPECT_EQ(rng.next(), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(rng.next(), 0x6E789E6AA1B965F4ull);
  EXPECT_EQ(SAMPLE_SEED_SALT, 0x6b6573615f736d70ull);  // "kesa_smp"
}

TEST(SampleSourceTest, EmptySource) {
  MemorySource source("");
  auto result = sample_source(source, TimeFormat::default_format());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->lines, 0u);
  EXPECT_TRUE(result->final);
  EXPECT_EQ(result->schema.default_columns, std::vector<Column>{raw_column()});
}

TEST(SampleSourceTest, SmallFileIsSampledWhole) {
  for (int count : {1, 64, 65, 100, 128}) {
    MemorySource source(numbered(count));
    auto result = sample_source(source, TimeFormat::default_format());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->lines, static_cast<std::uint64_t>(count));
    EXPECT_EQ(result->schema.objects, static_cast<std::uint64_t>(count));
    EXPECT_TRUE(result->final);
  }
  // No trailing LF: the last line is still one line.
  MemorySource unterminated(R"({"a":1})"
                            "\n"
                            R"({"a":2})");
  EXPECT_EQ(sample_source(unterminated, TimeFormat::default_format())->lines, 2u);
}

// Line i holds the key "k<i>", so the sampled lines show in the schema's fields.
std::string keyed(int count) {
  std::string out;
  for (int i = 1; i <= count; ++i)
    out += R"({"k)" + std::to_string(i) +
           R"(":1})"
           "\n";
  return out;
}

std::set<int> sampled_lines(const SampleResult& result) {
  std::set<int> lines;
  for (const FieldInfo& f : result.schema.fields)
    lines.insert(std::stoi(f.path.segments[0].substr(1)));
  return lines;
}

TEST(SampleSourceTest, LargeFileHeadTailAndBoundedMiddle) {
  const std::string data = keyed(1000);
  MemorySource source(data);
  auto first = sample_source(source, TimeFormat::default_format());
  ASSERT_TRUE(first);
  const std::set<int> lines = sampled_lines(*first);
  EXPECT_EQ(lines.size(), first->lines);  // no line twice
  int middle = 0;
  for (int i = 1; i <= 1000; ++i) {
    if (i <= 64 || i >= 937) {
      EXPECT_TRUE(lines.contains(i)) << i;
    } else if (lines.contains(i)) {
      ++middle;
    }
  }
  EXPECT_GT(middle, 64);
  EXPECT_LE(middle, 128);
  // The same file gives the same sample.
  auto second = sample_source(source, TimeFormat::default_format());
  EXPECT_EQ(sampled_lines(*second), lines);
  // A new length reseeds the middle picks.
  MemorySource longer(data + R"({"k1001":1})"
                             "\n");
  auto grown = sample_source(longer, TimeFormat::default_format());
  EXPECT_NE(sampled_lines(*grown), lines);
}

TEST(SampleSourceTest, LongLinesAcrossTheReadWindows) {
  // Lines longer than the window a read brings in (70000 bytes), longer than a pick's window
  // (9000), CR LF ends and a last line without LF: the head and the tail are whole, and the
  // middle picks land on line starts.
  std::string data;
  for (int i = 1; i <= 400; ++i) {
    const std::size_t pad = i % 50 == 0 ? 70000 : i % 7 == 0 ? 9000 : 10;
    data += R"({"k)" + std::to_string(i) + R"(":")" + std::string(pad, 'x') + "\"}";
    if (i < 400) data += i % 3 == 0 ? "\r\n" : "\n";
  }
  MemorySource source(data);
  auto result = sample_source(source, TimeFormat::default_format());
  ASSERT_TRUE(result);
  const std::set<int> lines = sampled_lines(*result);
  EXPECT_EQ(lines.size(), result->lines);
  int middle = 0;
  for (int i = 1; i <= 400; ++i) {
    if (i <= 64 || i >= 337) {
      EXPECT_TRUE(lines.contains(i)) << i;
    } else if (lines.contains(i)) {
      ++middle;
    }
  }
  EXPECT_GT(middle, 16);
}

TEST(SampleSourceTest, HeadAndTailAroundTheirFirstRead) {
  // The head and the tail are read in 16 KiB first, then in 64 KiB where their lines do not fit:
  // lines that end at, before and after those edges, and lines longer than either, are all
  // sampled whole.
  for (const std::size_t pad : {100, 240, 246, 1000, 16370, 16371, 16372, 65520}) {
    SCOPED_TRACE(pad);
    std::string data;
    for (int i = 1; i <= 400; ++i) {
      data += R"({"k)" + std::to_string(i) + R"(":")" + std::string(pad, 'x') + "\"}\n";
    }
    MemorySource source(data);
    auto result = sample_source(source, TimeFormat::default_format());
    ASSERT_TRUE(result);
    const std::set<int> lines = sampled_lines(*result);
    EXPECT_EQ(lines.size(), result->lines);
    for (int i = 1; i <= 400; ++i) {
      if (i <= 64 || i >= 337) {
        EXPECT_TRUE(lines.contains(i)) << i;
      }
    }
  }
  // A log of short lines is sampled from the small reads: 300 KB read where the 64 KiB reads of
  // the head and the tail made it 399 KB.
  MemorySource short_lines(numbered(3000, 100));
  ASSERT_TRUE(sample_source(short_lines, TimeFormat::default_format()));
  EXPECT_LT(short_lines.bytes_read(), 320u * 1024);
}

TEST(SampleSourceTest, LinesAtTheSampleCap) {
  // A line's CR before its LF is not content: one at the cap is an object, one byte more is
  // oversized, whether its LF lies in the window read first or megabytes on.
  const auto line = [](char key, std::uint64_t length, const char* end) {
    const std::string head = std::string("{\"") + key + "\":\"";
    return head + std::string(length - head.size() - 2, 'x') + "\"}" + end;
  };
  const std::string data =
      line('a', SAMPLE_LINE_CAP, "\r\n") + line('b', SAMPLE_LINE_CAP + 1, "\n") +
      line('c', SAMPLE_LINE_CAP + 1, "\r\n") + line('d', 3 * SAMPLE_LINE_CAP, "\n") + R"({"e":1})";
  MemorySource source(data);
  auto result = sample_source(source, TimeFormat::default_format());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->lines, 5u);
  EXPECT_EQ(result->schema.objects, 2u);
  EXPECT_EQ(result->schema.malformed, 3u);
  std::set<std::string> keys;
  for (const FieldInfo& f : result->schema.fields) keys.insert(f.path.fmt());
  EXPECT_EQ(keys, (std::set<std::string>{"a", "e"}));
}

// A pick inside a long line whose LF lies at the edge of one of the pick's windows (a cached
// pick is read from pick - 1 in 2 KiB first, then in 8 KiB): the next line start is found
// there, and the line after that one is not taken by mistake. The log is built around where
// the first pick falls (the picks follow from the length).
TEST(SampleSourceTest, APicksLineEndingAtTheEdgeOfItsWindows) {
  const auto lines = [](int from, int count) {
    std::string out;
    for (int i = from; i < from + count; ++i)
      out += R"({"k)" + std::to_string(i) +
             R"(":1})"
             "\n";
    return out;
  };
  const std::string head = lines(1001, 64), tail = lines(9001, 64);
  constexpr std::uint64_t kMiddle = 200000;
  const std::uint64_t len = head.size() + kMiddle + tail.size();
  SplitMix64 rng(len ^ SAMPLE_SEED_SALT);
  const std::uint64_t pick = head.size() + rng.next() % (kMiddle >> 4);
  ASSERT_GE(pick, head.size() + 16);

  struct Case {
    std::uint64_t lf_after_pick;  // where the long line's LF falls, from the pick
    const char* where;
  };
  const Case cases[] = {
      {8191, "first byte after the 8 KiB window"},
      {8190, "last byte of the 8 KiB window, the next line past it"},
      {2047, "first byte after the 2 KiB window"},
      {2046, "last byte of the 2 KiB window, the next line past it"},
      {2040, "inside the 2 KiB window, the next line across its end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    // Filler, then the long line from pick - 10 with its LF at pick + lf_after_pick, the edge
    // line, the line after it, and filler to the tail.
    std::string data = head + std::string(pick - 10 - head.size() - 1, 'f') + "\n";
    const std::uint64_t lf = pick + c.lf_after_pick;
    data += R"({"long":")" + std::string(lf - data.size() - 11, 'x') + R"("})";
    ASSERT_EQ(data.size(), lf);
    data +=
        "\n"
        R"({"edge":1})"
        "\n"
        R"({"after":1})"
        "\n";
    data += std::string(len - tail.size() - data.size() - 1, 'f') + "\n" + tail;
    ASSERT_EQ(data.size(), len);

    MemorySource source(data);
    auto result = sample_source(source, TimeFormat::default_format());
    ASSERT_TRUE(result);
    std::set<std::string> keys;
    for (const FieldInfo& f : result->schema.fields) keys.insert(f.path.segments[0]);
    EXPECT_TRUE(keys.contains("edge"));
    EXPECT_FALSE(keys.contains("after"));
  }
}

TEST(SampleSourceTest, HundredLinesAreHeadAndTail) {
  MemorySource source(keyed(100));
  auto result = sample_source(source, TimeFormat::default_format());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->lines, 100u);
  EXPECT_EQ(sampled_lines(*result).size(), 100u);
}

TEST(SampleSourceTest, SamplingReadsABoundedAmount) {
  // 50,000 lines of about 110 bytes: sampling reads a few hundred lines, not the file.
  const std::string data = numbered(50000, 100);
  MemorySource source(data);
  auto result = sample_source(source, TimeFormat::default_format());
  ASSERT_TRUE(result);
  EXPECT_LE(result->lines, 256u);
  EXPECT_LT(source.reads(), 3000u);
}

TEST(SampleSourceTest, ALongLineIsCrossedOnceByThePicksInIt) {
  // 64 short lines, one line of 3 MiB, 64 short lines: every middle pick falls in the long
  // line and moves to the line after it, the tail's first. The long line's bytes are read once,
  // from the first pick on, whatever the order of the picks; the sample is the rule's.
  std::string data = numbered(64);
  const std::size_t long_start = data.size();
  data += "{\"long\":\"" + std::string(3 << 20, 'x') + "\"}\n";
  const std::size_t long_size = data.size() - long_start;
  for (int i = 65; i <= 128; ++i) data += "{\"n\":" + std::to_string(i) + "}\n";
  MemorySource source(data);
  auto result = sample_source(source, TimeFormat::default_format());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->lines, 128u);
  EXPECT_EQ(result->schema.objects, 128u);
  EXPECT_LT(source.bytes_read(), long_size + 1024 * 1024);
}

TEST(SampleSourceTest, PicksAreAnnouncedFromTheFirstOneNotInMemory) {
  // A file in memory is read without announcements; one that is not has the picks from the
  // first one missing on announced together. The lines sampled are the same either way.
  const std::string data = keyed(20000);
  MemorySource plain(data);
  const std::set<int> want = sampled_lines(*sample_source(plain, TimeFormat::default_format()));
  struct Case {
    std::uint64_t cold_from;
    std::size_t min_announced;
    std::size_t max_announced;
  };
  for (const Case& c :
       {Case{data.size(), 0, 0}, Case{0, 128, 128}, Case{data.size() / 2, 40, 90}}) {
    SCOPED_TRACE(c.cold_from);
    MemorySource source(data);
    source.cold_from(c.cold_from);
    auto result = sample_source(source, TimeFormat::default_format());
    ASSERT_TRUE(result);
    EXPECT_EQ(sampled_lines(*result), want);
    EXPECT_GE(source.announced(), c.min_announced);
    EXPECT_LE(source.announced(), c.max_announced);
  }
}

TEST(SampleSourceTest, GrowingSourceSamplesItsStart) {
  MemorySource many(numbered(300), /*generation=*/42, /*complete=*/false);
  auto result = sample_source(many, TimeFormat::default_format());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->lines, 256u);
  EXPECT_EQ(result->schema.objects, 256u);
  EXPECT_TRUE(result->final);

  MemorySource few(numbered(10), /*generation=*/42, /*complete=*/false);
  result = sample_source(few, TimeFormat::default_format());
  EXPECT_EQ(result->lines, 10u);
  EXPECT_FALSE(result->final);
  MemorySource ended(numbered(10), /*generation=*/42, /*complete=*/true);
  EXPECT_TRUE(sample_source(ended, TimeFormat::default_format())->final);

  // Non-objects do not count towards the 256 objects.
  std::string mixed;
  for (int i = 0; i < 300; ++i) mixed += "42\n";
  mixed += numbered(300);
  MemorySource with_numbers(mixed, /*generation=*/42, /*complete=*/false);
  result = sample_source(with_numbers, TimeFormat::default_format());
  EXPECT_EQ(result->lines, 556u);

  // A first line of 2 MiB is sampled as oversized; its next line starts past 1 MiB.
  MemorySource huge(std::string(2 * 1024 * 1024, 'x') + "\n" + numbered(5), /*generation=*/42,
                    /*complete=*/false);
  result = sample_source(huge, TimeFormat::default_format());
  EXPECT_EQ(result->lines, 1u);
  EXPECT_EQ(result->schema.malformed, 1u);
  EXPECT_TRUE(result->final);
}

using test::record_of;

TEST(SampleStatsTest, RoleKeysAndNestedLevel) {
  SampleStats stats(std::nullopt);
  stats.add_record(record_of(R"({"TS":1700000000,"Level":"warn","log":{"level":"x"},"MSG":5})"));
  using Key = std::pair<Role, std::string>;
  EXPECT_EQ(stats.keys.at(Key(Role::kTime, "TS")).typed, 1u);
  EXPECT_EQ(stats.keys.at(Key(Role::kLevel, "Level")).typed, 1u);
  EXPECT_EQ(stats.keys.at(Key(Role::kLevel, "log.level")).count, 1u);
  EXPECT_EQ(stats.keys.at(Key(Role::kLevel, "log.level")).typed, 0u);
  EXPECT_EQ(stats.keys.at(Key(Role::kMessage, "MSG")).typed, 0u);
  EXPECT_TRUE(stats.time_widths.empty());  // no time format

  SampleStats timed(TimeFormat::create("%H:%M", true).value());
  timed.add_record(record_of(R"({"time":"2024-03-01T12:00:00","x":1})"));
  EXPECT_EQ(timed.time_widths, std::vector<std::uint16_t>{5});
}

TEST(SampleStatsTest, FieldWalkLimits) {
  SampleStats stats(std::nullopt);
  stats.add_record(record_of(R"({"a":{"b":{"c":{"d":1}}},"n":null,"arr":[1,2]})"));
  std::vector<std::string> paths;
  for (const FieldInfo& f : stats.fields) paths.push_back(f.path.fmt());
  EXPECT_EQ(paths, (std::vector<std::string>{"a", "a.b", "a.b.c", "n", "arr"}));
  const FieldInfo& n = *stats.field(FieldPath{"n"});
  EXPECT_EQ(n.occurrences, 1u);
  EXPECT_EQ(n.non_null, 0u);
  EXPECT_TRUE(n.widths.empty());
  EXPECT_EQ(stats.field(FieldPath{"a", "b", "c"})->containers, 1u);

  // The 257th distinct path is not recorded; known paths are still counted.
  SampleStats many(std::nullopt);
  std::string wide = "{";
  for (int i = 0; i < 257; ++i)
    wide += (i ? "," : "") + std::string("\"k") + std::to_string(i) + "\":1";
  wide += "}";
  many.add_record(record_of(wide));
  many.add_record(record_of(R"({"k0":"abc","k256":1})"));
  EXPECT_EQ(many.fields.size(), 256u);
  EXPECT_EQ(many.field(FieldPath{"k256"}), nullptr);
  EXPECT_EQ(many.field(FieldPath{"k0"})->widths, (std::vector<std::uint16_t>{1, 3}));

  // Widths: the first 512 only.
  SampleStats repeated(std::nullopt);
  for (int i = 0; i < 600; ++i) repeated.add_record(record_of(R"({"x":"ab"})"));
  EXPECT_EQ(repeated.field(FieldPath{"x"})->widths.size(), 512u);
  EXPECT_EQ(repeated.field(FieldPath{"x"})->occurrences, 600u);

  SampleStats malformed(std::nullopt);
  malformed.add_record(record_of("{oops"));
  malformed.add_record(record_of("[1]"));
  EXPECT_EQ(malformed.lines, 2u);
  EXPECT_EQ(malformed.malformed, 1u);
  EXPECT_EQ(malformed.objects, 0u);
}

}  // namespace
}  // namespace kesa
