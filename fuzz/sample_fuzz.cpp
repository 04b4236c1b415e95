// Fuzz target: the sample's windowed reads against the sampling rule read line by line. The
// sampler reads the head, the tail and the middle picks through windows of the source and
// settles what they do not hold with direct reads; the model follows the rule with the direct
// line helpers only (read_line_capped, find_newline, the LF before an offset). Both must pick
// the same lines. Each line holds its own key, so the lines a sample took show in its schema.
//
// Input: one byte per line. Its low four bits choose the padding (lengths around the 8 KiB and
// 64 KiB windows, or with 0x80 around the 2 KiB first read of a pick), 0x10 ends the line with
// CR LF, 0x20 makes it a line that is not JSON, 0x40 leaves a line empty; the first byte's 0x80
// leaves the last line without its LF instead. The last
// byte's low three bits choose where the bytes stop being in memory (eighths of the log), which
// decides when the sampler announces its picks instead of reading them as cached.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "../tests/core/memory_source.hpp"
#include "core/source/lines.hpp"
#include "core/source/source.hpp"
#include "core/table/sample.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "sample_fuzz: %s\n", what);
  std::abort();
}

constexpr std::size_t kPads[16] = {0,    1,    7,    30,    120,   1000,  8180,  8191,
                                   8192, 8193, 9000, 16400, 65530, 65536, 65537, 70000};
constexpr std::size_t kNearFirstRead[16] = {1000, 1500, 1900, 2000, 2030, 2038, 2040, 2041,
                                            2042, 2043, 2046, 2047, 2048, 2049, 2100, 4000};
constexpr std::size_t kMaxBytes = 1024 * 1024;

template <typename T>
T must(std::expected<T, kesa::SourceError> got) {
  if (!got) fail("a read of the model failed");
  return std::move(*got);
}

// The line starts the sampling rule takes, read directly.
std::set<std::uint64_t> model(const kesa::Source& source) {
  const std::uint64_t len = source.len();
  std::set<std::uint64_t> taken;
  std::uint64_t head_end = 0;
  for (std::uint64_t i = 0, offset = 0; i < kesa::SAMPLE_HEAD_LINES; ++i) {
    auto line = must(kesa::read_line_capped(source, offset, kesa::SAMPLE_LINE_CAP));
    if (!line) break;
    taken.insert(offset);
    head_end = line->span.next;
    if (head_end >= len) break;
    offset = head_end;
  }
  auto start_before = [&](std::uint64_t end) {
    auto lf = must(kesa::find_prev_newline(source, end));
    return lf ? *lf + 1 : 0;
  };
  std::uint64_t tail_start = len;
  if (len > 0) {
    std::uint64_t t = start_before(len - 1);
    for (std::size_t i = 0; i < kesa::SAMPLE_TAIL_LINES && t >= head_end; ++i) {
      taken.insert(t);
      tail_start = t;
      if (t == 0) break;
      t = start_before(t - 1);
    }
  }
  if (head_end < tail_start) {
    const std::uint64_t range = tail_start - head_end;
    kesa::SplitMix64 rng(len ^ kesa::SAMPLE_SEED_SALT);
    for (std::uint64_t k = 0; k < kesa::SAMPLE_STRATA; ++k) {
      const std::uint64_t a = (k * range) >> 4;
      const std::uint64_t b = ((k + 1) * range) >> 4;
      if (b <= a) continue;
      for (std::size_t draw = 0; draw < kesa::SAMPLE_PICKS; ++draw) {
        std::uint64_t p = head_end + a + rng.next() % (b - a);
        if (p >= len) continue;
        char before = 0;
        if (must(source.read_at(p - 1, std::span<char>(&before, 1))) != 1) fail("short read");
        if (before != '\n') {
          auto lf = must(kesa::find_newline(source, p));
          if (!lf || *lf + 1 >= len) continue;
          p = *lf + 1;
        }
        if (p < tail_start) taken.insert(p);
      }
    }
  }
  return taken;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string log;
  std::vector<std::uint64_t> starts;
  std::vector<bool> keyed;  // the line holds its key "k<n>"
  for (std::size_t i = 0; i < size && log.size() < kMaxBytes; ++i) {
    const std::uint8_t b = data[i];
    starts.push_back(log.size());
    const bool near_first_read = i > 0 && (b & 0x80) != 0;
    const std::string pad(near_first_read ? kNearFirstRead[b & 15] : kPads[b & 15], 'x');
    const std::string key = "k" + std::to_string(i);
    if ((b & 0x40) != 0) {
      keyed.push_back(false);
    } else if ((b & 0x20) != 0) {
      log += key + " " + pad;
      keyed.push_back(false);
    } else {
      log += "{\"" + key + "\":\"" + pad + "\"}";
      keyed.push_back(true);
    }
    const bool last = i + 1 == size || log.size() >= kMaxBytes;
    if (last && (data[0] & 0x80) != 0 && !log.empty() && log.back() != '\n') break;
    log += (b & 0x10) != 0 ? "\r\n" : "\n";
  }
  kesa::test::MemorySource source(log);
  source.cold_from(log.size() * (data[size - 1] & 7) / 8);

  const std::set<std::uint64_t> taken = model(source);
  std::set<std::string> want;
  for (std::uint64_t start : taken) {
    auto at = std::upper_bound(starts.begin(), starts.end(), start);
    if (at == starts.begin() || *std::prev(at) != start)
      fail("the model took a line inside a line");
    const auto n = static_cast<std::size_t>(std::prev(at) - starts.begin());
    if (keyed[n]) want.insert("k" + std::to_string(n));
  }

  auto sampled = kesa::sample_source(source, kesa::TimeFormat::default_format());
  if (!sampled) fail("sampling failed");
  if (sampled->lines != taken.size()) fail("the sample took another number of lines");
  std::set<std::string> got;
  for (const kesa::FieldInfo& field : sampled->schema.fields) got.insert(field.path.segments[0]);
  if (got != want) fail("the sample took other lines");
  if (source.announced() > 128) fail("a pick was announced twice");
  return 0;
}
