// The quick validator: proves a line one valid JSON value from its bytes in one pass, without
// building anything, for paths that need only the verdict (a JSON array export copies every
// valid line as it is).
//
// It is never the authority: it answers true only where our reader (json_reader.hpp) accepts
// the same bytes, and false both for invalid JSON and for what it leaves to the full path: a
// byte order mark, numbers of more than 300 characters or whose exponent could take them past
// the range of a double (10^308 and up), and nesting deeper than the reader's limit. A caller
// that gets false asks the full path.
//
// Lines of any length are read in one pass: their tokens go through the grammar a batch at a
// time, so the scratch space stays small whatever the line holds. A validator keeps that space
// between lines and serves one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace kesa::json {

class QuickValidator {
 public:
  // Whether `bytes` are one valid JSON value (white space around it allowed). The pass runs
  // the kernel of the vector level in force (simd.hpp; json_quick_kernels.inl).
  bool proves_valid(std::string_view bytes);

 private:
  friend class QuickPass;

  // Where the walk through the grammar stands between two batches of a line's tokens.
  struct Grammar {
    std::uint8_t state = 0;  // before the root value
    std::size_t depth = 0;
    std::array<bool, kMaxDepth> objects{};  // whether each open container is an object
    // Walks the next `count` tokens; false as soon as one breaks the grammar.
    bool walk(const std::uint8_t* classes, std::size_t count) noexcept;
    // Whether the tokens walked so far are one whole value.
    bool done() const noexcept;
  };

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
  // Tokens held before a walk through the grammar. A line with no more is settled by its shape.
  static constexpr std::size_t kBatchTokens = 4096;

  // The tokens of the line being read, each as its first byte (numbers and literals as '0').
  std::vector<std::uint8_t> classes_;
  ShapeCache shapes_;
};

}  // namespace kesa::json
