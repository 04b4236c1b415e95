// The debugging form of a text: double-quoted, with quotes, backslashes and control bytes
// escaped, as structural debugging texts and the paths in I/O error texts show strings.
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace kesa {

// Appends `s` in double quotes: `\"`, `\\`, `\n`, `\r`, `\t`, `\0`, and `\u{hex}` for the other
// C0 controls and DEL. Every other byte, UTF-8 included, is copied as it is. The loop is the
// JSON writer's (quoting.hpp, which sets the two rules side by side).
void append_debug_quoted(std::string& out, std::string_view s);

}  // namespace kesa
