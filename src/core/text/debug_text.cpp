/*
 * Instantiates the shared quoting loop with the debugging escape rules, out of line.
 */
#include "core/text/debug_text.hpp"

#include "core/text/quoting.hpp"

namespace kesa {

void append_debug_quoted(std::string& out, std::string_view s) {
  append_quoted_as<DebugQuoting>(out, s);
}

}  // namespace kesa
