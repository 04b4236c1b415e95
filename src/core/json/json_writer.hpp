// The compact JSON writer: values back to text for exports, cells and field matching.
//
// Output has no spaces or line breaks; object keys keep their order. Strings escape '"' and
// '\' with a backslash, U+0008, U+0009, U+000A, U+000C and U+000D as \b \t \n \f \r, other
// characters below U+0020 as \u00xx (lower-case hex); everything else, non-ASCII included, is
// copied as it is (quoting.hpp holds the loop, shared with the debugging form). Doubles use the
// fewest digits that read back the same (std::to_chars): exponent form ("1e100", "1.5e-7": no
// "+", no leading zeros) when the decimal exponent is below -5 or above 16, plain digits
// otherwise with ".0" when the text would look like an integer ("100.0", "-0.0"). Non-finite
// doubles, which the reader never makes, become null.
//
// Pure functions; any thread. Writing never recurses, whatever the depth of the value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace kesa::json {

void append_double(std::string& out, double d);
// The form `append_double` writes for the double that a number literal of the JSON grammar with
// a fraction or an exponent reads as, found from the literal's digits alone, without the double:
// when it has at most 15 significant digits and its decimal exponent lies within +-300, those
// digits are the double's shortest. False, with nothing appended, for any other literal
// (integers included, which read as exact integers where they fit).
bool append_double_literal(std::string& out, std::string_view literal);
void append_int(std::string& out, std::int64_t i);
void append_uint(std::string& out, std::uint64_t u);
// The string as a JSON string literal, quotes included.
void append_quoted(std::string& out, std::string_view s);

}  // namespace kesa::json
