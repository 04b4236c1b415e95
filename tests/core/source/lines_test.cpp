#include "core/source/lines.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/memory_source.hpp"
#include "core/platform/large_blocks.hpp"
#include "core/simd_levels.hpp"
#include "core/source/lf_search.hpp"
#include "support/process.hpp"
#include "support/resident_pages.hpp"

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

// The line at `offset` as the line-end rule and the cap make it, from the whole text at once.
RawLine model_line(std::string_view data, std::uint64_t offset, std::uint64_t cap) {
  const std::size_t lf = data.find('\n', offset);
  const bool terminated = lf != std::string_view::npos;
  std::string_view content = data.substr(offset, terminated ? lf - offset : std::string::npos);
  if (terminated && content.ends_with('\r')) content.remove_suffix(1);
  RawLine line;
  line.span = {offset, offset + content.size(), terminated ? lf + 1 : data.size(), terminated};
  line.bytes = std::string(content.substr(0, cap));
  line.truncated = content.size() > cap;
  return line;
}

TEST(ReadLineCapped, LongLinesAtBlockEdgesAndCaps) {
  // Lengths around the two first blocks (4 KiB, then 64 KiB) and the reads straight into the
  // line that follow them (64 KiB, then 128 KiB).
  constexpr std::size_t kBlocks = 4096 + 65536;
  const std::size_t lengths[] = {4095,
                                 4096,
                                 4097,
                                 kBlocks - 1,
                                 kBlocks,
                                 kBlocks + 1,
                                 kBlocks + 65535,
                                 kBlocks + 65536,
                                 kBlocks + 65537,
                                 kBlocks + 196608,
                                 300000};
  for (std::size_t length : lengths) {
    std::string body;
    for (std::size_t i = 0; i < length; ++i) body += static_cast<char>('a' + i % 23);
    for (const std::string end : {"\n", "\r\n", "\r", ""}) {
      for (const std::string head : {"", "ab\n"}) {
        const std::string data = head + body + end + (end.empty() ? "" : "z\n");
        MemorySource source(data);
        for (std::uint64_t cap :
             {std::uint64_t{1} << 30, std::uint64_t{length - 1}, std::uint64_t{length},
              std::uint64_t{length + 1}, std::uint64_t{100000}}) {
          SCOPED_TRACE(::testing::Message()
                       << "length " << length << " end " << ::testing::PrintToString(end) << " at "
                       << head.size() << " cap " << cap);
          auto line = read_line_capped(source, head.size(), cap);
          ASSERT_TRUE(line.has_value());
          ASSERT_TRUE(line->has_value());
          const RawLine want = model_line(data, head.size(), cap);
          EXPECT_EQ((*line)->span, want.span);
          EXPECT_EQ((*line)->truncated, want.truncated);
          EXPECT_TRUE((*line)->bytes == want.bytes) << (*line)->bytes.size();
        }
      }
    }
  }
}

TEST(ReadLineCapped, LongLineStorageIsReservedOnce) {
  constexpr std::uint64_t kCap = 8 * 1024 * 1024;
  // What the source holds after the line's start bounds the line: its storage is that, taken at
  // once, not a doubling that copies and touches about twice the line.
  const std::string data = std::string(300000, 'x') + "\nz\n";
  MemorySource source(data);
  auto line = read_line_capped(source, 0, kCap);
  ASSERT_TRUE(line.has_value() && line->has_value());
  EXPECT_EQ((*line)->bytes.size(), 300000u);
  EXPECT_LE((*line)->bytes.capacity(), data.size());
  // A line far shorter than what follows it keeps no more than twice its bytes.
  const std::string followed = std::string(300000, 'x') + "\n" + std::string(4000000, 'y');
  MemorySource long_tail(followed);
  line = read_line_capped(long_tail, 0, kCap);
  ASSERT_TRUE(line.has_value() && line->has_value());
  EXPECT_LE((*line)->bytes.capacity(), 2 * (*line)->bytes.size());
}

TEST(ReadLineCapped, ALongLinesStorageIsFaultedInAheadOfEachLongRead) {
  // Every long read into the line's own storage finds the pages it fills in memory already,
  // faulted in at once rather than one fault for each page the read reaches: storage reserved
  // for the rest of the source (a short one, or one longer than the cap) alike.
  if (!test::can_prefault()) GTEST_SKIP() << "the system cannot fault in a range on request";
  for (const std::size_t tail : {std::size_t{2}, std::size_t{6} << 20}) {
    SCOPED_TRACE(tail);
    MemorySource source(std::string(3 << 20, 'x') + "\n" + std::string(tail - 1, 'y'));
    test::LongReads reads(kPrefaultBytes);
    source.on_read_into([&](std::span<const char> into) { reads.check(into); });
    auto line = read_line_capped(source, 0, 8 << 20);
    ASSERT_TRUE(line.has_value() && line->has_value());
    EXPECT_EQ((*line)->bytes.size(), 3u << 20);
    EXPECT_GT(reads.count, 0u);
    EXPECT_TRUE(reads.faulted_in);
  }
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

// The lines of `data` as the line-end rule and the cap make them, then the end.
std::vector<StreamLine> model_lines(std::string_view data, std::uint64_t cap) {
  std::vector<StreamLine> out;
  std::size_t pos = 0;
  while (pos < data.size()) {
    const std::size_t lf = data.find('\n', pos);
    const bool terminated = lf != std::string_view::npos;
    std::string_view raw = data.substr(pos, terminated ? lf - pos : std::string::npos);
    if (raw.size() > cap) {
      out.push_back({CappedRead::kTruncated, false, std::string(raw.substr(0, cap))});
    } else {
      if (terminated && raw.ends_with('\r')) raw.remove_suffix(1);
      out.push_back({CappedRead::kLine, terminated, std::string(raw)});
    }
    pos = terminated ? lf + 1 : data.size();
  }
  out.push_back({CappedRead::kEnd, false, ""});
  return out;
}

std::vector<StreamLine> read_stream(BufferedStream& stream, std::uint64_t cap) {
  CappedLineReader reader(stream);
  std::vector<StreamLine> out;
  std::string line;
  for (;;) {
    auto r = read_capped_line_from(reader, line, cap);
    if (!r) {
      ADD_FAILURE() << r.error().message();
      return out;
    }
    out.push_back({r->kind, r->terminated, line});
    if (r->kind == CappedRead::kEnd) return out;
  }
}

// A pipe already holding `data` and closed at its write end, so that it is read to its end
// with no writer thread.
UniqueFd filled_pipe(const std::string& data) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  EXPECT_GE(::fcntl(write_end.get(), F_SETPIPE_SZ, 1 << 20), static_cast<int>(data.size()));
  EXPECT_EQ(::write(write_end.get(), data.data(), data.size()), static_cast<ssize_t>(data.size()));
  return read_end;
}

TEST(ReadCappedLineFrom, LinesAtBufferEdgesAndCapsFromFilesPipesAndStreams) {
  // Lines just under, at and over the stream buffers below, the 64 KiB from which a line is read
  // straight into its storage and the cap, CR LF and LF, and a last line without LF; read from
  // a regular file (which tells what is left), a pipe (which does not) and a stream lending a
  // few bytes at a time.
  constexpr std::uint64_t kCap = 70000;
  const std::pair<std::size_t, const char*> lines[] = {
      {0, "\n"},       {1, "\r\n"},     {4095, "\n"},  {4096, "\r\n"},
      {65535, "\n"},   {65536, "\r\n"}, {65537, "\n"}, {69999, "\r\n"},
      {70000, "\r\n"}, {70000, "\n"},   {70001, "\n"}, {70002, "\r\n"}};
  std::string data;
  for (const auto& [length, end] : lines) {
    for (std::size_t i = 0; i < length; ++i) data += static_cast<char>('a' + (i + length) % 23);
    data += end;
  }
  for (const std::string& last : std::vector<std::string>{
           "", "tail", std::string(69999, 't') + "\r", std::string(80000, 'u')}) {
    SCOPED_TRACE(::testing::Message() << "last line of " << last.size());
    const std::string text = data + last;
    const std::vector<StreamLine> want = model_lines(text, kCap);
    test::TempDir dir;
    const std::string path = dir.write("log", text);
    for (std::size_t capacity : {7, 4096, 65536}) {
      SCOPED_TRACE(::testing::Message() << "buffer " << capacity);
      UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      FdBufferedStream from_file(file.get(), capacity);
      EXPECT_EQ(read_stream(from_file, kCap), want) << "file";
      UniqueFd pipe = filled_pipe(text);
      FdBufferedStream from_pipe(pipe.get(), capacity);
      EXPECT_EQ(read_stream(from_pipe, kCap), want) << "pipe";
    }
    for (std::size_t step : {1, 3, 65536}) {
      StringStream stream(text, step);
      EXPECT_EQ(read_stream(stream, kCap), want) << "step " << step;
    }
  }
  // A pipe that gives one byte at a time.
  UniqueFd pipe = filled_pipe(data);
  FdBufferedStream bytewise(pipe.get(), 1);
  EXPECT_EQ(read_stream(bytewise, kCap), model_lines(data, kCap));
}

// A file of `data` in a directory of its own, open for reading.
struct OpenLog {
  explicit OpenLog(const std::string& data)
      : file(::open(dir.write("log", data).c_str(), O_RDONLY | O_CLOEXEC)) {}
  test::TempDir dir;
  UniqueFd file;
};

TEST(ReadCappedLineFrom, LongLineFromAFileIsReservedOnce) {
  // A regular file tells what is left of it: a line longer than the stream's buffer gets that
  // storage at once, not a doubling that copies and touches about twice the line.
  const std::string data = std::string(3 << 20, 'x') + "\nz\n";
  OpenLog log(data);
  FdBufferedStream stream(log.file.get());
  CappedLineReader reader(stream);
  std::string line;
  auto read = read_capped_line_from(reader, line, 8 << 20);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->kind, CappedRead::kLine);
  EXPECT_EQ(line.size(), 3u << 20);
  EXPECT_LE(line.capacity(), data.size());
}

// This process's resident memory, in KiB.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
  }
  return -1;
}

TEST(FdBufferedStream, TouchesOnlyWhatReadsFill) {
  // The buffer is not cleared first: a large buffer over a short input costs the pages the
  // input fills, not the buffer's size.
  OpenLog log("a\nb\n");
  const long before = resident_kib();
  FdBufferedStream stream(log.file.get(), 256 << 20);
  EXPECT_EQ(read_stream(stream, 100), model_lines("a\nb\n", 100));
  EXPECT_LT(resident_kib() - before, 64 * 1024);
}

TEST(FdBufferedStream, AReadStraightIntoStorageTouchesNoPagePastTheFile) {
  // A long read straight into storage has faulted in, ahead of it, only what the file has bytes
  // for: storage reserved past the file's end stays untouched.
  const std::string data = std::string(300000, 'x');
  OpenLog log(data);
  FdBufferedStream stream(log.file.get(), 256 << 20);
  const std::size_t size = 4 << 20;
  void* raw = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(raw, MAP_FAILED);
  char* const out = static_cast<char*>(raw);
  auto got = stream.read_to_lf(std::span<char>(out, size));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, data.size());
  EXPECT_TRUE(test::none_in_memory(out + data.size(), size - data.size()));
  ::munmap(raw, size);
}

TEST(FdBufferedStream, ALongLineIsNotReadThroughTheBuffer) {
  // The line's own storage takes its bytes after the first reads: a buffer large enough to hold
  // the whole line is not filled with it first (which would touch twice the line).
  const std::string data = std::string(32 << 20, 'x') + "\nz\n";
  OpenLog log(data);
  const long before = resident_kib();
  FdBufferedStream stream(log.file.get(), 256 << 20);
  CappedLineReader reader(stream);
  std::string line;
  auto read = read_capped_line_from(reader, line, 64 << 20);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->kind, CappedRead::kLine);
  EXPECT_EQ(line.size(), 32u << 20);
  EXPECT_EQ(line.find_first_not_of('x'), std::string::npos);
  EXPECT_LT(resident_kib() - before, 48 * 1024);
  read = read_capped_line_from(reader, line, 64 << 20);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(line, "z");
}

}  // namespace
}  // namespace kesa
