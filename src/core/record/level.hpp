// Log levels: the seven severities every spelling is normalised to, the level filter of a
// view, and the texts in which both are shown.
//
// Everything here is a plain value or a pure function: any thread may call it at any time.
// Recognition never fails loudly; a spelling that is not recognised simply has no level.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace kesa {

namespace json {
class Value;
class FieldRef;
}  // namespace json

// Ascending severity; the underlying numbers are part of the interface (they order levels).
enum class Level : std::uint8_t {
  kTrace = 0,
  kDebug = 1,
  kInfo = 2,
  kWarn = 3,
  kError = 4,
  kFatal = 5,
  kPanic = 6,
};

inline constexpr int kLevelCount = 7;

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL", "PANIC".
std::string_view level_name(Level level);

enum class LevelMode : std::uint8_t {
  kAtLeast = 0,  // the filter's level or more severe
  kExactly = 1,  // the filter's level only
};

struct LevelFilter {
  Level level = Level::kTrace;
  LevelMode mode = LevelMode::kAtLeast;

  // Whether a record with this level is shown; a record without a level never is.
  bool passes(std::optional<Level> record_level) const;
  friend bool operator==(const LevelFilter&, const LevelFilter&) = default;
};

// "WARN+" for at least, "=WARN" for exactly.
std::string level_filter_text(const LevelFilter& filter);

// Recognises a level word: Unicode white space around it is ignored, ASCII letters are
// compared without case, and the trimmed text must be 1 to 16 bytes long.
std::optional<Level> parse_level_name(std::string_view text);

// Every level word `parse_level_name` recognises, in lower case, with its level (for scans
// that look for level words in raw bytes).
std::span<const std::pair<std::string_view, Level>> level_spellings();

// The numeric levels 10..60 (TRACE..FATAL); anything else has no level. Adapters over the
// JSON value types call this for non-negative integers; negative integers, fractions and
// exponent forms have no level and must not reach it.
std::optional<Level> level_of_integer(std::uint64_t number);

// The level a record's level value stands for: a string by `parse_level_name`, a number
// stored as a non-negative integer by `level_of_integer`; fractions, exponent forms,
// negative numbers, null, booleans, arrays and objects have none. Both value types (owned
// values and scan-path fields) read alike.
std::optional<Level> level_of_value(const json::Value& value);
std::optional<Level> level_of_value(const json::FieldRef& value);

// Why a --level value was refused. `rest` is the text that was looked up, after the outer
// white space and one leading "=" were removed.
struct LevelFilterError {
  std::string rest;
  std::string text;  // "unknown level '{rest}' (expected trace, ...)"

  static LevelFilterError unknown(std::string rest);
  const std::string& message() const { return text; }
  bool operator==(const LevelFilterError&) const = default;
};

// Reads a --level value: "warn" means WARN and above, "=warn" means WARN only.
std::expected<LevelFilter, LevelFilterError> parse_level_filter(std::string_view text);

}  // namespace kesa

// The name only: any width or alignment asked for in the format spec is ignored, so a
// caller that wants padding pads the text itself.
template <>
struct fmt::formatter<kesa::Level> {
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    while (it != ctx.end() && *it != '}') ++it;
    return it;
  }
  template <typename Context>
  auto format(kesa::Level level, Context& ctx) const {
    auto name = kesa::level_name(level);
    return std::copy(name.begin(), name.end(), ctx.out());
  }
};

template <>
struct fmt::formatter<kesa::LevelFilter> {
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    while (it != ctx.end() && *it != '}') ++it;
    return it;
  }
  template <typename Context>
  auto format(const kesa::LevelFilter& filter, Context& ctx) const {
    auto text = kesa::level_filter_text(filter);
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};
