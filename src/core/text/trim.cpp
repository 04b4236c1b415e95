#include "core/text/trim.hpp"

#include <cstddef>
#include <cstdint>

#include "core/text/utf8.hpp"

namespace kesa {

bool is_unicode_space(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

namespace {

// Whether `b` is an ASCII byte other than white space: a whole character that stops trimming.
bool ascii_not_space(unsigned char b) { return b > 0x20 && b < 0x80; }

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  // The common text starts and ends with such a byte: nothing to decode.
  if (!text.empty() && ascii_not_space(static_cast<unsigned char>(text.front())) &&
      ascii_not_space(static_cast<unsigned char>(text.back()))) {
    return text;
  }
  char32_t cp = 0;
  while (!text.empty()) {
    std::size_t n = decode_utf8(text, cp);
    if (n == 0 || !is_unicode_space(cp)) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    // The last code point starts at most three continuation bytes before the end.
    std::size_t n = 0;
    for (std::size_t back = 1; back <= 4 && back <= text.size(); ++back) {
      auto b = static_cast<std::uint8_t>(text[text.size() - back]);
      if ((b & 0xC0) != 0x80) {
        if (decode_utf8(text.substr(text.size() - back), cp) == back) n = back;
        break;
      }
    }
    if (n == 0 || !is_unicode_space(cp)) break;
    text.remove_suffix(n);
  }
  return text;
}

}  // namespace kesa
