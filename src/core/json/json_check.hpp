// The reader's verdict without its tokens: whether a text is one valid JSON value, and when it
// is not, the very error that reading it token by token (json_reader.hpp) gives, in kind, line
// and column. What only a reader of values needs is left out: strings and keys are checked
// (UTF-8, escapes, surrogate pairs, control characters) and never decoded, numbers are checked
// and converted only where the range of a double could be left, and nothing is allocated.
//
// This is what `validate` runs; the tests and the fuzz targets hold it to the tokenizer.
// Pure: any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "core/json/json.hpp"

namespace kesa::json::detail {

std::expected<void, ParseError> check_text(std::string_view text) noexcept;

// The bytes of the texts that `check_text` has read on this thread, for tests and measurements
// of the paths that should leave it little.
std::uint64_t checked_bytes() noexcept;

}  // namespace kesa::json::detail
