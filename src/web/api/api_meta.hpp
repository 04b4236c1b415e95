// Session metadata: GET .../meta describes the session to the browser (API version, generation,
// source, index progress, the column list and every column that can be chosen, the initial view,
// the limits and the browser's key help), and gives the server the chance to sample a growing
// input again until its sample is final.
// The re-sample itself and its rules belong to the state's log part (session/sampled_log.hpp).
#pragma once

#include <string>

#include "core/table/columns.hpp"

namespace kesa::json {
class ObjectWriter;
}  // namespace kesa::json

namespace kesa::web {

class WebState;

inline constexpr std::uint64_t API_VERSION = 1;

// The column descriptor {"id","label","kind","role"?,"path"?,"width","flex"} as the next value
// of `w`.
void write_api_column(json::ObjectWriter& w, const Column& column);

// The metadata object (compact, keys in order).
std::string meta_json(const WebState& state);

}  // namespace kesa::web
