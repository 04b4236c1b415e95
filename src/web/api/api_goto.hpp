// Go to line: GET .../lines/{n} turns a physical line number into the record id and cursor of
// that line's start, or says that the line index has not got that far yet ("indexing", 202), so
// that the browser can ask again. The handler never waits for the index; the lookup (a walk of
// at most 1023 lines from the nearest checkpoint) runs as a blocking job and takes no scan permit.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "core/source/line_index.hpp"
#include "web/http/http.hpp"

namespace kesa::web {

class WebState;

// An optional "+" and one or more ASCII digits, at most 2^64 - 1; 0 passes (it is no line).
std::optional<std::uint64_t> parse_line_number(std::string_view text);

// `LineIndex::offset_of_line` on the state's index.
std::expected<LineLookup, SourceError> goto_line_job(const WebState& state, std::uint64_t n);

// The answer to a lookup of line `n`.
HttpResponse goto_line_response(const WebState& state, std::uint64_t n,
                                const std::expected<LineLookup, SourceError>& lookup);

}  // namespace kesa::web
