// The one loop behind the two quoted forms of a text that the system writes: the JSON string
// literal (`json::append_quoted`, json_writer.hpp) and the debugging form (`append_debug_quoted`,
// debug_text.hpp). Both put the text in double quotes, write '"' and '\' as \" and \\, LF, CR
// and tab as \n, \r and \t, and copy every other byte from 0x20 up, UTF-8 included, as it is.
// They part on the remaining control bytes, each form's rule stated in its struct below:
//
//   byte          JSON      debugging
//   NUL           \u0000    \0
//   BS, FF        \b, \f    \u{8}, \u{c}
//   other C0      \u00xx    \u{x}  (lower-case hex, no leading zeros)
//   DEL           copied    \u{7f}
//
// The JSON form is what every JSON reader takes back; the debugging form is the structural
// debugging text of searches and paths (and of paths in I/O errors), which the viewer compares
// to tell whether a search changed, so neither may drift.
// A user with a form of its own passes its own struct of the same shape (browser mode quotes
// strings in request refusals with \u{0} for NUL, request_json.cpp).
// Header-only so that each form's loop is compiled with its escapes inline. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kesa {

inline constexpr char kLowerHexDigits[] = "0123456789abcdef";

struct JsonQuoting {
  static constexpr bool kEscapeDel = false;
  // A control byte other than LF, CR and tab.
  static void append_control(std::string& out, unsigned char c) {
    if (c == '\b') {
      out += "\\b";
    } else if (c == '\f') {
      out += "\\f";
    } else {
      const char esc[6] = {'\\', 'u', '0', '0', kLowerHexDigits[c >> 4], kLowerHexDigits[c & 15]};
      out.append(esc, 6);
    }
  }
};

struct DebugQuoting {
  static constexpr bool kEscapeDel = true;
  // A control byte other than LF, CR and tab, or DEL.
  static void append_control(std::string& out, unsigned char c) {
    if (c == 0) {
      out += "\\0";
      return;
    }
    out += "\\u{";
    if (c >= 0x10) out.push_back(kLowerHexDigits[c >> 4]);
    out.push_back(kLowerHexDigits[c & 15]);
    out.push_back('}');
  }
};

// Appends `s` in double quotes as `Form` (JsonQuoting or DebugQuoting) escapes it.
template <typename Form>
void append_quoted_as(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && !(Form::kEscapeDel && c == 0x7F)) continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        Form::append_control(out, c);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

}  // namespace kesa
