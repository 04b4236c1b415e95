// The display text's rule read the slow way, for tests to hold the fast paths to: U+FFFD for
// each ill-formed sequence, then each character's escape or the character itself.
#pragma once

#include <string>
#include <string_view>

#include "core/text/display.hpp"
#include "core/text/utf8.hpp"

namespace kesa::test {

inline std::string sanitized_by_character(std::string_view bytes) {
  const std::string text = lossy_utf8(bytes);
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t length = decode_utf8(std::string_view(text).substr(i), cp);
    if (!append_char_escape(cp, out)) out.append(text, i, length);
    i += length;
  }
  return out;
}

}  // namespace kesa::test
