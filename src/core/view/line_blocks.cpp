#include "core/view/line_blocks.hpp"

#include <cstring>

#include "core/platform/simd.hpp"
#include "core/platform/simd_lanes.hpp"

namespace kesa::line_blocks {
namespace {

// Room for a short line's last block and the bytes a kernel reads past it.
constexpr std::size_t kTail = kBlock + 32;

// Where the bytes of the block at `s` are read so that nothing past the line is touched: the
// block itself when 64 + `extra` bytes remain; otherwise the last 64 + `extra` bytes of the
// line, whose masks shifted right by `shift` are the block's; a line shorter than that is
// copied into `tail` (zero bytes after it, and a zero byte is none of the bytes looked for).
// The kernels look at `extra` bytes past each block (the byte after a quote or a backslash):
// for the last byte of the line there is none, and none is needed.
struct BlockAt {
  const char* p;
  unsigned shift;
};

inline BlockAt block_at(std::string_view line, std::size_t s, std::size_t extra, char* tail) {
  const std::size_t n = line.size();
  const std::size_t need = kBlock + extra;
  if (s + need <= n) return {line.data() + s, 0};
  if (n >= need) return {line.data() + n - need, static_cast<unsigned>(s - (n - need))};
  std::memset(tail, 0, kTail);
  std::memcpy(tail, line.data() + s, n - s);
  return {tail, 0};
}

inline std::uint64_t shifted(std::uint64_t mask, unsigned shift) {
  return shift >= 64 ? 0 : mask >> shift;
}

#define KESA_SIMD_KERNELS "core/view/line_blocks_kernels.inl"
#include "core/platform/simd_targets.inl"

using BlockKernels = SimdFamily<sse2::Kernels, avx2::Kernels, avx512::Kernels>;

}  // namespace

void name_blocks(std::string_view line, std::size_t first, std::size_t count,
                 std::string_view letters, NameBlock* out) {
  simd_call<BlockKernels>([&](auto copy) { copy.name_blocks(line, first, count, letters, out); });
}

void shape_blocks(std::string_view line, std::size_t first, std::size_t count, ShapeBlock* out) {
  simd_call<BlockKernels>([&](auto copy) { copy.shape_blocks(line, first, count, out); });
}

}  // namespace kesa::line_blocks
