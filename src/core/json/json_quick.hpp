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
#include <string>
#include <string_view>
#include <vector>

namespace kesa::json {

class QuickValidator {
 public:
  // Whether `bytes` are one valid JSON value (white space around it allowed). The pass runs
  // the kernel of the vector level in force (simd.hpp; json_quick_kernels.inl).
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
};

}  // namespace kesa::json
