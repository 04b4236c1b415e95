#include "core/json/json_text_positions.hpp"

namespace kesa::json::walk {

std::size_t first_rewritten_escape(const char* s, std::size_t from, std::size_t to) {
  // The text ends, for the blocks, just past the letter at `to`.
  StringBlocks blocks(s, to + 1);
  for (std::size_t at = from; at <= to; at += 64) {
    const std::uint64_t rewritten = bits_below(blocks.next(at).rewritten, to + 1 - at);
    if (rewritten != 0) return at + static_cast<std::size_t>(__builtin_ctzll(rewritten)) - 1;
  }
  return kNowhere;
}

}  // namespace kesa::json::walk
