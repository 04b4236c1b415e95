#include "core/json/json_text_positions.hpp"

namespace kesa::json::walk {

std::size_t first_rewritten_escape(const char* s, std::size_t from, std::size_t to) {
  using Bytes = simd::sse2::Bytes;
  const Bytes u = Bytes::splat('u');
  const Bytes slash = Bytes::splat('/');
  // Each 'u' or '/' is a candidate: an escape's letter when an odd run of backslashes ends
  // just before it.
  const auto escape_at = [&](std::size_t letter) {
    std::size_t slashes = 0;
    while (letter - slashes > from && s[letter - slashes - 1] == '\\') ++slashes;
    return slashes % 2 == 1;
  };
  std::size_t p = from + 1;
  const std::size_t end = to + 1;  // one letter past `to`
  for (; p + Bytes::kWidth <= end; p += Bytes::kWidth) {
    const Bytes v = Bytes::load(s + p);
    for (std::uint64_t hits = (v.eq(u) | v.eq(slash)).bits(); hits != 0; hits &= hits - 1) {
      const std::size_t letter = p + static_cast<std::size_t>(__builtin_ctzll(hits));
      if (escape_at(letter)) return letter - 1;
    }
  }
  for (; p < end; ++p) {
    if ((s[p] == 'u' || s[p] == '/') && escape_at(p)) return p - 1;
  }
  return kNowhere;
}

}  // namespace kesa::json::walk
