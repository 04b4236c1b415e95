// Fuzz target: the capped line reader over a buffered stream, against a plain model of the
// line rules (a line ends at LF; one CR before the LF is not content; a line longer than the
// cap, its CR counted, is cut to the cap), fed in chunks of varying size. Also the LF helpers
// against byte-by-byte counting, at every vector level the processor has. Input: cap byte, chunk
// byte, then the stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/simd.hpp"
#include "core/source/lf_search.hpp"
#include "core/source/lines.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "lines_fuzz: %s\n", what);
  std::abort();
}

class ChunkedStream final : public kesa::BufferedStream {
 public:
  ChunkedStream(std::string_view data, std::size_t chunk) : data_(data), chunk_(chunk) {}
  std::expected<std::string_view, std::error_code> fill() override {
    if (begin_ == end_) {
      begin_ = end_;
      end_ = std::min(data_.size(), end_ + chunk_);
      chunk_ = chunk_ % 7 + 1 + chunk_ / 2;  // vary the sizes
    }
    return data_.substr(begin_, end_ - begin_);
  }
  void consume(std::size_t n) override { begin_ += n; }

 private:
  std::string_view data_;
  std::size_t chunk_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

struct Expected {
  std::string bytes;
  kesa::CappedRead kind;
  bool terminated;
};

std::vector<Expected> model(std::string_view data, std::size_t cap) {
  std::vector<Expected> out;
  std::size_t pos = 0;
  while (pos < data.size()) {
    std::size_t lf = data.find('\n', pos);
    bool terminated = lf != std::string_view::npos;
    std::size_t end = terminated ? lf : data.size();
    std::string_view raw = data.substr(pos, end - pos);
    if (raw.size() > cap) {
      out.push_back({std::string(raw.substr(0, cap)), kesa::CappedRead::kTruncated, false});
    } else {
      if (terminated && !raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
      out.push_back({std::string(raw), kesa::CappedRead::kLine, terminated});
    }
    pos = terminated ? lf + 1 : data.size();
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t cap = data[0] % 40 + 1;
  const std::size_t chunk = data[1] % 17 + 1;
  std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);

  ChunkedStream stream(text, chunk);
  kesa::CappedLineReader reader(stream);
  std::string line;
  for (const Expected& want : model(text, cap)) {
    auto got = kesa::read_capped_line_from(reader, line, cap);
    if (!got) fail("stream error");
    if (got->kind != want.kind) fail("line kind differs");
    if (line != want.bytes) fail("line bytes differ");
    if (want.kind == kesa::CappedRead::kLine && got->terminated != want.terminated)
      fail("terminated flag differs");
  }
  auto end = kesa::read_capped_line_from(reader, line, cap);
  if (!end || end->kind != kesa::CappedRead::kEnd) fail("no end after the last line");

  const std::size_t lfs = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  if (kesa::find_last_lf(text) != text.rfind('\n')) fail("find_last_lf");
  for (kesa::SimdLevel level : kesa::cpu_simd_levels()) {
    const kesa::ScopedSimdLevel at_level(level);
    if (kesa::count_lf(text) != lfs) fail("count_lf");
    std::uint64_t need = data[1] % 5;
    const std::uint64_t asked = need;
    std::size_t at = kesa::skip_lfs(text, need);
    if (asked <= lfs) {
      std::size_t want = 0;
      for (std::uint64_t k = 0; k < asked; ++k) want = text.find('\n', want) + 1;
      if (asked > 0 && (at != want || need != 0)) fail("skip_lfs position");
    } else if (at != text.size() || need != asked - lfs) {
      fail("skip_lfs with too few LFs");
    }
  }
  return 0;
}
