// Compact JSON written straight from JSON text the reader has accepted (a record's validated
// bytes), with no value tree in between.
//
// `append_json_from_text` appends exactly what `append_json(out, *parse(text))` would: no white
// space, numbers in the writer's forms (json_writer.hpp), strings decoded and quoted again, and
// a key repeated in one object written once, at its first position, with its last value. It
// appends at most `limit` bytes of that text, a prefix of it, and returns true when the whole
// text fit; given a limit it stops early and reads no further into `text` than the prefix needs
// (an object with a repeated key is read to its end, since its last value decides).
//
// `text` must be one value the reader accepts; for other text the bytes appended are
// unspecified (never more than `limit`) and the result is false. Nothing recurses on the
// machine stack, whatever the depth. Pure function; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kesa::json {

bool append_json_from_text(std::string& out, std::string_view text,
                           std::size_t limit = std::string::npos);

}  // namespace kesa::json
