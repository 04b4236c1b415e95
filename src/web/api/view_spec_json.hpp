// The JSON form of a view spec (`ViewSpec`), read from POST /views bodies and written into the
// session metadata's "initial_view": {"level": {"level", "mode"}, "field_filter": {"path",
// "needle"}, "search": {"scope": {"kind", "path"}, "needle", "case_sensitive"}, "matches_only"}.
// Reading is structural only (needle lengths and compiling are the view store's business); field
// paths are arrays of unescaped segments taken as they are.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/view/view.hpp"
#include "web/api/request_json.hpp"

namespace kesa::json {
class ObjectWriter;
}  // namespace kesa::json

namespace kesa::web {

// A `ViewSpec` (object or positional array); none after a refusal (see the decoder).
std::optional<ViewSpec> read_view_spec(JsonDecoder& decoder);

// The spec's members into the object open in `w`: every part present, absent parts as null,
// keys in order.
void write_view_spec_fields(json::ObjectWriter& w, const ViewSpec& spec);
// The same as a whole object (compact) appended to `out`.
void append_view_spec_json(std::string& out, const ViewSpec& spec);

// `text` as a JSON string, ill-formed UTF-8 replaced: texts written into replies (column ids,
// keys, needles) are valid UTF-8 whatever they came from.
void append_json_text(std::string& out, std::string_view text);
// The same as the next value of `w`.
void write_json_text(json::ObjectWriter& w, std::string_view text);

}  // namespace kesa::web
