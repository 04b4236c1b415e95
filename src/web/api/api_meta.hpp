// Session metadata: GET .../meta describes the session to the browser (API version, generation,
// source, index progress, the column list and every column that can be chosen, the initial view,
// the limits and the browser's key help), and gives the server the chance to sample a growing
// input again until its sample is final.
//
// `resample_columns` owns the rules of the state's schema slot, column list and sample-final
// flag: it samples without holding any lock, then swaps in the schema, then the column list, and
// sets the flag only ever from false to true. It runs on the blocking pool; any number may run
// at once (the later replacement wins).
#pragma once

#include <string>

#include "core/table/columns.hpp"

namespace kesa::json {
class ObjectWriter;
}  // namespace kesa::json

namespace kesa::web {

struct WebState;

inline constexpr std::uint64_t API_VERSION = 1;

// The column descriptor {"id","label","kind","role"?,"path"?,"width","flex"} as the next value
// of `w`.
void write_api_column(json::ObjectWriter& w, const Column& column);

// Samples again while the sample-final flag is false; a failed sample changes nothing.
void resample_columns(WebState& state);

// The metadata object (compact, keys in order).
std::string meta_json(const WebState& state);

}  // namespace kesa::web
