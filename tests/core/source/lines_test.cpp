#include "core/source/lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory_source.hpp"
#include "core/simd_levels.hpp"
#include "core/source/lf_search.hpp"

namespace kesa {
namespace {

using test::MemorySource;

struct CappedCase {
  std::string name;
  std::string data;
  std::uint64_t offset;
  std::uint64_t cap;
  std::string bytes;
  LineSpan span;
  bool truncated;
};

TEST(ReadLineCapped, LineEndsAndCaps) {
  const std::string x4095(4095, 'x');
  const std::string x69631(4096 + 65536 - 1, 'y');
  const std::vector<CappedCase> cases = {
      {"lf", "a\nb", 0, 100, "a", {0, 1, 2, true}, false},
      {"unterminated last", "a\nb", 2, 100, "b", {2, 3, 3, false}, false},
      {"empty line", "\nb", 0, 100, "", {0, 0, 1, true}, false},
      {"crlf only", "\r\nb", 0, 100, "", {0, 0, 2, true}, false},
      {"crlf", "ab\r\n", 0, 100, "ab", {0, 2, 4, true}, false},
      {"lone cr inside", "a\rb\n", 0, 100, "a\rb", {0, 3, 4, true}, false},
      {"cr at end of unterminated line", "ab\r", 0, 100, "ab\r", {0, 3, 3, false}, false},
      {"cr ends the 4 KiB block", x4095 + "\r\nz", 0, 1 << 20, x4095, {0, 4095, 4097, true}, false},
      {"cr ends a 64 KiB block",
       x69631 + "\r\n",
       0,
       1 << 20,
       x69631,
       {0, 69631, 69633, true},
       false},
      {"over the cap", "abcdef\nz", 0, 3, "abc", {0, 6, 7, true}, true},
      {"cap zero", "abcdef\nz", 0, 0, "", {0, 6, 7, true}, true},
      {"cap zero, empty line", "\nz", 0, 0, "", {0, 0, 1, true}, false},
      {"exactly the cap before crlf", "abc\r\nz", 0, 3, "abc", {0, 3, 5, true}, false},
      {"unterminated over the cap", "abcd", 0, 2, "ab", {0, 4, 4, false}, true},
      {"bom stays", "\xEF\xBB\xBF{}\n", 0, 100, "\xEF\xBB\xBF{}", {0, 5, 6, true}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource source(c.data);
    auto line = read_line_capped(source, c.offset, c.cap);
    ASSERT_TRUE(line.has_value());
    ASSERT_TRUE(line->has_value());
    EXPECT_EQ((*line)->bytes, c.bytes);
    EXPECT_EQ((*line)->span, c.span);
    EXPECT_EQ((*line)->truncated, c.truncated);
  }
}

TEST(ReadLineCapped, NoneAtOrPastLengthAndErrorsPassThrough) {
  MemorySource source("ab\n");
  EXPECT_FALSE(read_line_capped(source, 3, 10)->has_value());
  EXPECT_FALSE(read_line_capped(source, 9, 10)->has_value());
  source.fail_from(0);
  auto failed = read_line_capped(source, 0, 10);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "read error: injected failure");
}

TEST(LineBoundaries, FindNextAlignPrevCount) {
  //                   0123 4 56789
  MemorySource source("ab\n\ncd\nef");
  using O = std::optional<std::uint64_t>;
  EXPECT_EQ(*find_newline(source, 0), O(2));
  EXPECT_EQ(*find_newline(source, 3), O(3));
  EXPECT_EQ(*find_newline(source, 7), O());

  EXPECT_EQ(*next_line_start(source, 0), O(3));
  EXPECT_EQ(*next_line_start(source, 1), O(3));  // mid-line
  EXPECT_EQ(*next_line_start(source, 4), O(7));
  EXPECT_EQ(*next_line_start(source, 8), O());  // last line
  MemorySource ends_lf("ab\n");
  EXPECT_EQ(*next_line_start(ends_lf, 0), O());  // the LF ended the last line

  EXPECT_EQ(*align_to_line_start(source, 0), O(0));
  EXPECT_EQ(*align_to_line_start(source, 3), O(3));
  EXPECT_EQ(*align_to_line_start(source, 5), O(7));
  EXPECT_EQ(*align_to_line_start(source, 8), O());  // middle of the last line
  EXPECT_EQ(*align_to_line_start(source, 9), O());  // at len

  EXPECT_EQ(*find_prev_newline(source, 0), O());
  EXPECT_EQ(*find_prev_newline(source, 3), O(2));  // LF at end - 1
  EXPECT_EQ(*find_prev_newline(source, 2), O());
  EXPECT_EQ(*find_prev_newline(source, 100), O(6));

  EXPECT_EQ(*count_newlines(source, 0, 9), 3u);
  EXPECT_EQ(*count_newlines(source, 3, 4), 1u);
  EXPECT_EQ(*count_newlines(source, 4, 3), 0u);
  EXPECT_EQ(*count_newlines(source, 0, 1000), 3u);  // stops at the end of the data
}

TEST(LineBoundaries, PrevNewlineAcrossBlocks) {
  std::string data = "a\n" + std::string(200000, 'x');
  MemorySource source(data);
  EXPECT_EQ(*find_prev_newline(source, data.size()), std::optional<std::uint64_t>(1));
  EXPECT_EQ(*count_newlines(source, 0, data.size()), 1u);
}

class LfSearch : public test::AtEverySimdLevel {};
KESA_AT_EVERY_SIMD_LEVEL(LfSearch);

TEST_P(LfSearch, CountAndSkipAgreeWithScalar) {
  std::string data;
  for (int i = 0; i < 5000; ++i) data += std::string(static_cast<std::size_t>(i % 97), 'x') + "\n";
  for (std::size_t off : {0, 1, 63, 64, 65, 1000}) {
    std::string_view view(data);
    view.remove_prefix(off);
    std::size_t scalar = 0;
    for (char c : view) scalar += c == '\n';
    EXPECT_EQ(count_lf(view), scalar);
    for (std::uint64_t want : {1, 2, 64, 1024, 4999}) {
      std::uint64_t need = want;
      const std::size_t at = skip_lfs(view, need);
      std::uint64_t seen = 0;
      std::size_t expect = view.size();
      for (std::size_t i = 0; i < view.size(); ++i) {
        if (view[i] == '\n' && ++seen == want) {
          expect = i + 1;
          break;
        }
      }
      EXPECT_EQ(at, expect) << off << " " << want;
      EXPECT_EQ(need, expect == view.size() && seen < want ? want - seen : 0u);
    }
  }
}

// Lends at most `step` bytes per fill, so lines cross buffer boundaries.
class StringStream final : public BufferedStream {
 public:
  StringStream(std::string data, std::size_t step) : data_(std::move(data)), step_(step) {}
  std::expected<std::string_view, std::error_code> fill() override {
    return std::string_view(data_).substr(pos_, step_);
  }
  void consume(std::size_t n) override { pos_ += n; }

 private:
  std::string data_;
  std::size_t step_;
  std::size_t pos_ = 0;
};

struct StreamLine {
  CappedRead kind;
  bool terminated;
  std::string bytes;
  bool operator==(const StreamLine&) const = default;
};

std::vector<StreamLine> read_all(const std::string& data, std::size_t step, std::uint64_t cap) {
  StringStream stream(data, step);
  CappedLineReader reader(stream);
  std::vector<StreamLine> out;
  std::string line;
  for (;;) {
    auto r = read_capped_line_from(reader, line, cap);
    EXPECT_TRUE(r.has_value());
    out.push_back({r->kind, r->terminated, line});
    if (r->kind == CappedRead::kEnd) return out;
  }
}

TEST(ReadCappedLineFrom, StreamCases) {
  using K = CappedRead;
  for (std::size_t step : {1, 2, 3, 64}) {
    SCOPED_TRACE(step);
    EXPECT_EQ(read_all("ab\r\ncd", step, 10),
              (std::vector<StreamLine>{
                  {K::kLine, true, "ab"}, {K::kLine, false, "cd"}, {K::kEnd, false, ""}}));
    // The CR counts against the cap, so the line is truncated and its CR LF skipped.
    EXPECT_EQ(read_all("abc\r\nd", step, 3),
              (std::vector<StreamLine>{
                  {K::kTruncated, false, "abc"}, {K::kLine, false, "d"}, {K::kEnd, false, ""}}));
    EXPECT_EQ(read_all("abcdef\nxy\n", step, 2),
              (std::vector<StreamLine>{
                  {K::kTruncated, false, "ab"}, {K::kLine, true, "xy"}, {K::kEnd, false, ""}}));
    EXPECT_EQ(read_all("abc\n", step, 3),
              (std::vector<StreamLine>{{K::kLine, true, "abc"}, {K::kEnd, false, ""}}));
    EXPECT_EQ(read_all("\n", step, 3),
              (std::vector<StreamLine>{{K::kLine, true, ""}, {K::kEnd, false, ""}}));
    EXPECT_EQ(read_all("ab\r", step, 3),
              (std::vector<StreamLine>{{K::kLine, false, "ab\r"}, {K::kEnd, false, ""}}));
    EXPECT_EQ(read_all("", step, 3), (std::vector<StreamLine>{{K::kEnd, false, ""}}));
  }
}

}  // namespace
}  // namespace kesa
