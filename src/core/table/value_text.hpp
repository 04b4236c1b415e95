// The text a JSON value shows in a table cell, an export or a page: the step from a record's
// values to display text (`sanitize_text` and the width functions in display.hpp are the step
// after it, and know nothing of JSON).
//
// Pure functions, safe on any thread. `value_text` may borrow from its value.
#pragma once

#include <cstddef>
#include <string>

#include "core/text/display.hpp"

namespace kesa {

namespace json {
class Value;
class FieldRef;
}  // namespace json

// Characters (Unicode scalar values) of a value's text that a table cell keeps.
inline constexpr std::size_t kCellTextCap = 4096;

// The plain text of a JSON value: empty for null, true/false, a number's JSON text, a string's
// own characters (borrowed), compact JSON for arrays and objects. Not sanitised.
CowText value_text(const json::Value& value);

// `value_text` cut to its first kCellTextCap characters (no mark), then sanitised.
std::string cell_text(const json::Value& value);
// The same text appended to `out`, for a value of either backend (no allocation for strings and
// numbers that need no escapes).
void append_cell_text(std::string& out, const json::FieldRef& value);

}  // namespace kesa
