// Test records: one line parsed as the first line of a file, as a reader that keeps at most
// `cap` bytes of a line would hand it over.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/record/record.hpp"

namespace kesa::test {

inline ParsedRecord record_of(std::string_view line, std::uint64_t cap = RECORD_BYTE_CAP) {
  RawLine raw;
  raw.bytes = std::string(line.substr(0, cap));
  raw.truncated = line.size() > cap;
  raw.span = {0, line.size(), line.size() + 1, true};
  return parse_record(1, std::move(raw));
}

}  // namespace kesa::test
