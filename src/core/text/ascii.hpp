// ASCII case folding for key and role-word comparisons (field names, aliases, column words).
// Only A-Z fold; every other byte, UTF-8 included, must match exactly. Inline because the view
// scan calls it per key on its hot path. Pure; any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace kesa {

// `c` with A-Z taken as a-z.
inline constexpr unsigned char ascii_lower(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
}

// Whether `a` and `b` are equal when A-Z are taken as a-z.
inline bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(a[i])) !=
        ascii_lower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace kesa
