// Fuzz target: line reading over a source and both scanners, against a plain model of the line
// rules (a line ends at LF; one CR before the LF is not content; an unterminated last line keeps
// a trailing CR). The scans run in resumed calls of a few hits each, forward and backward, and
// must each see every line exactly once. Input: wanted byte, tick byte, then the data.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "../tests/core/memory_source.hpp"
#include "core/scan/scan.hpp"
#include "core/source/lines.hpp"

namespace {

// Reports which check broke and aborts, so the fuzzer records the input as a crash with that
// message.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "scan_fuzz: %s\n", what);
  std::abort();
}

// One line as the model sees it: start is the offset of its first byte, content drops the LF and a
// single CR before it, and next is just past the LF, or the data size for an unterminated last
// line; Collect reuses the type with next left 0.
struct ModelLine {
  std::uint64_t start;
  std::string content;
  std::uint64_t next;
};

// Example: "a\r\nb\r" gives {0,"a",3} and {3,"b\r",5}, while "a\n" gives one line and no empty one
// after it, and empty data gives no lines at all.
std::vector<ModelLine> model(std::string_view data) {
  std::vector<ModelLine> lines;
  std::size_t at = 0;
  while (at < data.size()) {
    const std::size_t lf = data.find('\n', at);
    if (lf == std::string_view::npos) {
      lines.push_back({at, std::string(data.substr(at)), data.size()});
      break;
    }
    std::string content(data.substr(at, lf - at));
    // Only the one CR right before the LF is dropped, so "a\r\r\n" keeps the content "a\r".
    if (!content.empty() && content.back() == '\r') content.pop_back();
    lines.push_back({at, content, lf + 1});
    at = lf + 1;
  }
  return lines;
}

// Records the offset and bytes of each line a scan offers, in offer order, and accepts every one,
// so every line must also come back as a hit.
class Collect final : public kesa::RecordPredicate {
 public:
  bool test(const kesa::ScanLine& line) override {
    seen.push_back({line.offset, std::string(line.bytes), 0});
    if (line.oversized) fail("short line marked oversized");
    return true;
  }
  std::vector<ModelLine> seen;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  if (size < 2) return 0;
  // Hits asked for per call, 1 to 5; input[0] = 7 gives 7 % 5 + 1 = 3.
  const std::uint64_t wanted = input[0] % 5 + 1;
  const std::uint32_t tick = input[1];
  const std::string_view data(reinterpret_cast<const char*>(input + 2), size - 2);
  const kesa::test::MemorySource source{std::string(data)};
  const std::vector<ModelLine> lines = model(data);

  Collect forward;
  kesa::ScanLimits limits;
  limits.tick = tick;
  std::uint64_t position = 0;
  std::size_t hits = 0;
  // Each call resumes at the position the previous step returned; the call count is capped at the
  // input size plus two, so a scan that stops advancing aborts instead of looping forever.
  for (int calls = 0;; ++calls) {
    if (calls > static_cast<int>(size) + 2) fail("forward scan does not progress");
    auto step = kesa::scan_forward(source, position, wanted, limits, forward);
    if (!step) fail("forward read error");
    hits += step->hits.size();
    if (!step->more) break;
    position = step->position;
  }
  // The summed hits and the collected lines must both equal the model's count, and the lines must
  // match in order by start and content.
  if (hits != lines.size() || forward.seen.size() != lines.size()) fail("forward line count");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (forward.seen[i].start != lines[i].start || forward.seen[i].content != lines[i].content) {
      fail("forward line differs");
    }
  }

  Collect backward;
  // The backward scan starts at the end of the data, so it must report the model's lines last
  // first, as the comparison below expects.
  position = data.size();
  for (int calls = 0;; ++calls) {
    if (calls > static_cast<int>(size) + 2) fail("backward scan does not progress");
    auto step = kesa::scan_backward(source, position, wanted, limits, backward);
    if (!step) fail("backward read error");
    if (!step->more) break;
    position = step->position;
  }
  if (backward.seen.size() != lines.size()) fail("backward line count");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const ModelLine& expect = lines[lines.size() - 1 - i];
    if (backward.seen[i].start != expect.start || backward.seen[i].content != expect.content) {
      fail("backward line differs");
    }
  }

  // The line cap is 0 to 7 from the same first byte; input[0] = 12 gives cap 4 alongside wanted 3.
  const std::uint64_t cap = input[0] % 8;
  std::size_t line = 0;
  // Every offset is tried, including the data size itself, where no line follows and both boundary
  // calls must yield no position.
  for (std::uint64_t offset = 0; offset <= data.size(); ++offset) {
    while (line < lines.size() && lines[line].next <= offset) ++line;
    // The model line index has advanced past every line whose next is at or before offset, so line
    // is the line holding offset.
    const bool at_start = line < lines.size() && lines[line].start == offset;
    auto aligned = kesa::align_to_line_start(source, offset);
    auto next = kesa::next_line_start(source, offset);
    if (!aligned || !next) fail("boundary read error");
    std::optional<std::uint64_t> want_next;
    if (line + 1 < lines.size()) want_next = lines[line + 1].start;
    if (*next != want_next) fail("next_line_start");
    // A line start aligns to itself; any other offset aligns like next_line_start. For "ab\ncd",
    // offset 1 gives 3 for both, and offset 3 aligns to 3 with no next line.
    if (*aligned != (at_start ? std::optional<std::uint64_t>(offset) : want_next)) {
      fail("align_to_line_start");
    }
    if (at_start) {
      // For "b\r" as an unterminated last line and cap 1, the bytes must be "b", truncated must be
      // set and span.next must be the data size.
      auto raw = kesa::read_line_capped(source, offset, cap);
      if (!raw || !*raw) fail("read_line_capped missing");
      const ModelLine& m = lines[line];
      if ((*raw)->span.next != m.next) fail("read_line_capped next");
      if ((*raw)->bytes != m.content.substr(0, cap)) fail("read_line_capped bytes");
      if ((*raw)->truncated != (m.content.size() > cap)) fail("read_line_capped truncated");
    }
  }
  return 0;
}
