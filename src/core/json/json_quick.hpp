// The quick validator: proves a line one valid JSON value from its bytes in one pass, without
// building anything, for paths that need only the verdict (a JSON array export copies every
// valid line as it is).
//
// It is never the authority: it answers true only where our reader (json_reader.hpp) accepts
// the same bytes, and false both for invalid JSON and for what it leaves to the full path: a
// byte order mark, numbers with an exponent or of more than 300 characters, \u escapes of
// surrogates, and nesting deeper than 64 levels. A caller that gets false asks the full path.
//
// A validator keeps scratch space between lines and serves one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesa::json {

// The pass's kernels, all answering alike (the tests and the fuzz target compare them): the
// baseline one (SSE2 masks, the tokens picked one by one), the wide one (AVX-512 F and BW, and
// PCLMUL: the masks, the UTF-8 checks and the runs of digits 64 bytes at a time, the tokens
// compressed 16 at a time) and the wide one with the byte compress of AVX-512 VBMI2 (the
// tokens 64 at a time).
enum class QuickKernel : std::uint8_t { kBaseline, kWide, kWideByteCompress };

// The kernels the processor runs, lowest first.
std::span<const QuickKernel> cpu_quick_kernels();
// The kernel for the vector level in force (simd.hpp): at the AVX-512 level the byte compress
// where the processor has it, else the wide kernel; below it the baseline.
QuickKernel quick_kernel_for_level();

class QuickValidator {
 public:
  // A kernel the processor does not run is lowered to the best one it does.
  explicit QuickValidator(QuickKernel kernel = quick_kernel_for_level());

  // Whether `bytes` are one valid JSON value (white space around it allowed).
  bool proves_valid(std::string_view bytes);

 private:
  friend class QuickPass;

  // Token sequences that passed the grammar: log lines come in few shapes, so most lines
  // need no walk through the grammar, only a comparison with a shape seen before.
  class ShapeCache {
   public:
    bool holds(const std::uint8_t* classes, std::size_t count);

   private:
    static constexpr std::size_t kSlots = 256;
    static constexpr std::size_t kMaxShape = 1024;  // longer sequences are walked every time
    std::string slots_[kSlots];
  };
  static constexpr std::size_t kKeptTokens = 64 * 1024;

  // The tokens of the line being read, each as its first byte (numbers and literals as '0').
  std::vector<std::uint8_t> classes_;
  ShapeCache shapes_;
  QuickKernel kernel_ = QuickKernel::kBaseline;
};

}  // namespace kesa::json
