// ASCII case folding for key and role-word comparisons (field names, aliases, column words).
// Only A-Z fold; every other byte, UTF-8 included, must match exactly. Inline because the view
// scan calls it per key on its hot path. Pure; any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace kesa {

// Whether `a` and `b` are equal when A-Z are taken as a-z.
inline bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace kesa
