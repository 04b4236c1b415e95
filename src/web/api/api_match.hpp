// Match navigation: GET .../views/{id}/match finds the nearest row after or before a starting
// point that the view shows and its search hits. One request scans at most 32 MiB or 100 ms on
// a blocking job holding one of the scan permits it shares with row pages; when the budget runs
// out first, the answer carries a cursor from which the browser asks again. No state is kept
// between requests.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/scan/scan.hpp"
#include "core/view/view.hpp"

namespace kesa::web {

inline constexpr std::uint64_t MATCH_SCAN_BYTES = 32ull * 1024 * 1024;
inline constexpr std::chrono::milliseconds MATCH_SCAN_TIME{100};

inline constexpr std::string_view kQueryRefusalPrefix = "Failed to deserialize query string";

// Why a URL's query string was refused; `text` is the whole plain-text body of the 400 answer.
struct QueryStringError {
  std::string text;

  // "Failed to deserialize query string: duplicate field `{key}`"
  static QueryStringError duplicate_field(std::string_view key);
  // "Failed to deserialize query string: {key}: {the number's error}"
  static QueryStringError bad_number(std::string_view key, std::string_view detail);
  const std::string& message() const { return text; }
  bool operator==(const QueryStringError&) const = default;
};

// The URL query as key -> value ("+" is a space, %XX a byte, bad escapes kept as they are,
// invalid UTF-8 replaced). A known key given twice refuses the whole query (`duplicate_field`);
// unknown keys are ignored.
std::expected<std::map<std::string, std::string>, QueryStringError> decode_query(
    std::string_view query, std::span<const std::string_view> known);

enum class MatchDirection : std::uint8_t { kNext, kPrev };

// Where the scan starts: a cursor's offset, or from a record (`from_record`: the next line's
// start going forward, resolved by the job), or the start or end of the data.
struct MatchStart {
  std::uint64_t offset = 0;
  bool after_record = false;  // forward from the line after the record at `offset`
};

// One budgeted scan for the first hit from `start`; it stops early once `cancel` is set.
std::expected<ScanStep, SourceError> match_scan(const Source& source, const CompiledView& view,
                                                MatchStart start, MatchDirection direction,
                                                const std::atomic<bool>* cancel = nullptr);

// {"found","found_cursor","physical_line","cursor","complete","scanned_bytes"}.
std::string match_json(const ScanStep& step, std::uint64_t generation,
                       std::optional<std::uint64_t> physical_line);

}  // namespace kesa::web
