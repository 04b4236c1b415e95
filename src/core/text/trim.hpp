// Trimming of Unicode white space (the White_Space property) around UTF-8 text, as level
// words, --level values and time strings are read. Pure functions; any thread.
#pragma once

#include <string_view>

namespace kesa {

// Whether a code point has the Unicode White_Space property.
bool is_unicode_space(char32_t cp);

// Strips White_Space characters from both ends. A byte sequence that does not decode as
// UTF-8 is not white space, so it stops the trimming on its side.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace kesa
