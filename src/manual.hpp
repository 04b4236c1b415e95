// The plain-text manual printed by --manual: the embedded manual text with its
// KEYS placeholder filled from KEY_BINDINGS. Everything here only builds text in
// memory and cannot fail; safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

namespace kesa::cli {

// The embedded manual; holds the line "{{KEYS}}" exactly once.
extern const std::string_view MANUAL_TEXT;

// The five key sections as aligned plain text: each heading on its own line, its
// rows indented by two spaces with the keys padded to 26 characters, one empty line
// between sections, no line end after the last row.
std::string manual_keys_text();

// The complete manual: MANUAL_TEXT with every "{{KEYS}}" replaced by
// manual_keys_text(). Written to standard output unchanged.
std::string print_manual();

}  // namespace kesa::cli
