#include "core/trim.hpp"

#include <cstddef>
#include <cstdint>

namespace kesa {
namespace {

// Decodes one code point at the start of `s`; returns its length, or 0 when the bytes are
// not well-formed UTF-8 (overlong forms, surrogates and values past U+10FFFF included).
std::size_t decode(std::string_view s, char32_t& cp) {
  if (s.empty()) return 0;
  auto b0 = static_cast<std::uint8_t>(s[0]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    auto b = static_cast<std::uint8_t>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

bool is_unicode_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_unicode_space(std::string_view text) {
  char32_t cp = 0;
  while (!text.empty()) {
    std::size_t n = decode(text, cp);
    if (n == 0 || !is_unicode_space(cp)) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    // The last code point starts at most three continuation bytes before the end.
    std::size_t n = 0;
    for (std::size_t back = 1; back <= 4 && back <= text.size(); ++back) {
      auto b = static_cast<std::uint8_t>(text[text.size() - back]);
      if ((b & 0xC0) != 0x80) {
        if (decode(text.substr(text.size() - back), cp) == back) n = back;
        break;
      }
    }
    if (n == 0 || !is_unicode_space(cp)) break;
    text.remove_suffix(n);
  }
  return text;
}

}  // namespace kesa
