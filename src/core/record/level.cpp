/*
 * Turns level words and numeric levels into the seven Level values, and levels and filters back
 * into text. Every accepted spelling is packed at compile time into one 64-bit word. A lookup
 * folds its input to lower case, packs it the same way, and compares one word plus one length per
 * entry. JSON strings go through parse_level_name and non-negative JSON integers through
 * level_of_integer, and parse_level_filter adds the leading '=' of exact mode on top of
 * parse_level_name.
 */
#include "core/record/level.hpp"

#include <array>
#include <cstdint>
#include <utility>

#include "core/json/json.hpp"
#include "core/json/json_access.hpp"
#include "core/text/ascii.hpp"
#include "core/text/trim.hpp"

namespace kesa {
namespace {

// Indexed by the Level's underlying number, so the order here must follow the enum.
constexpr std::array<std::string_view, kLevelCount> kNames = {"TRACE", "DEBUG", "INFO", "WARN",
                                                              "ERROR", "FATAL", "PANIC"};

// Every accepted spelling, already folded to lower case.
constexpr std::array<std::pair<std::string_view, Level>, 18> kSpellings = {{
    {"trace", Level::kTrace},
    {"trc", Level::kTrace},
    {"debug", Level::kDebug},
    {"dbg", Level::kDebug},
    {"info", Level::kInfo},
    {"inf", Level::kInfo},
    {"msg", Level::kInfo},
    {"warn", Level::kWarn},
    {"warning", Level::kWarn},
    {"wrn", Level::kWarn},
    {"error", Level::kError},
    {"err", Level::kError},
    {"fatal", Level::kFatal},
    {"ftl", Level::kFatal},
    {"critical", Level::kFatal},
    {"crit", Level::kFatal},
    {"panic", Level::kPanic},
    {"pnc", Level::kPanic},
}};

// The longest spelling: each fits in one word, its first byte lowest and zeros after its end.
// A word read from a record may hold zero bytes, so the lengths are compared too.
constexpr std::size_t kMaxSpellingBytes = 8;

// Byte i lands in bits 8i..8i+7 and unused high bytes stay zero. For example, "warn" packs 'w'
// into the lowest byte and 'n' into byte 3.
constexpr std::uint64_t packed(std::string_view spelling) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < spelling.size(); ++i) {
    word |= std::uint64_t{static_cast<unsigned char>(spelling[i])} << (8 * i);
  }
  return word;
}

// Checked at compile time, so adding a spelling longer than a word stops the build instead of
// losing bytes in the shift.
constexpr bool spellings_fit_words() {
  for (const auto& [spelling, level] : kSpellings) {
    if (spelling.size() > kMaxSpellingBytes) return false;
  }
  return true;
}
static_assert(spellings_fit_words());

constexpr std::array<std::uint64_t, kSpellings.size()> kPackedSpellings = [] {
  std::array<std::uint64_t, kSpellings.size()> words{};
  for (std::size_t i = 0; i < kSpellings.size(); ++i) {
    words[i] = packed(kSpellings[i].first);
  }
  return words;
}();

}  // namespace

std::string_view level_name(Level level) {
  auto index = static_cast<std::size_t>(level);
  // A value outside the enum's range shows as "?" instead of reading past the table.
  return index < kNames.size() ? kNames[index] : std::string_view("?");
}

bool LevelFilter::passes(std::optional<Level> record_level) const {
  if (!record_level) return false;
  // Relies on the enum's ascending order: WARN+ passes ERROR (4 >= 3) but not INFO (2 < 3), while
  // =WARN passes WARN alone.
  return mode == LevelMode::kAtLeast ? *record_level >= level : *record_level == level;
}

std::string level_filter_text(const LevelFilter& filter) {
  std::string name(level_name(filter.level));
  // For example, {kWarn, kExactly} gives "=WARN".
  return filter.mode == LevelMode::kAtLeast ? name + "+" : "=" + name;
}

std::optional<Level> parse_level_name(std::string_view text) {
  text = trim_unicode_space(text);
  // Text longer than a word cannot match any spelling, so it is refused before packing, which also
  // keeps every shift below 64 bits.
  if (text.empty() || text.size() > kMaxSpellingBytes) return std::nullopt;
  // The word folded to lower case and packed as the spellings are, then compared as one word.
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    word |= std::uint64_t{ascii_lower(static_cast<unsigned char>(text[i]))} << (8 * i);
  }
  for (std::size_t i = 0; i < kSpellings.size(); ++i) {
    // The length check is needed because "warn" followed by a zero byte packs to the same word as
    // "warn".
    if (kPackedSpellings[i] == word && kSpellings[i].first.size() == text.size()) {
      return kSpellings[i].second;
    }
  }
  return std::nullopt;
}

std::span<const std::pair<std::string_view, Level>> level_spellings() { return kSpellings; }

std::optional<Level> level_of_integer(std::uint64_t number) {
  // There is no number for PANIC, and values between the steps have no level: 35 gives none.
  switch (number) {
    case 10:
      return Level::kTrace;
    case 20:
      return Level::kDebug;
    case 30:
      return Level::kInfo;
    case 40:
      return Level::kWarn;
    case 50:
      return Level::kError;
    case 60:
      return Level::kFatal;
    default:
      return std::nullopt;
  }
}

std::optional<Level> level_of_value(const json::FieldRef& value) {
  switch (value.kind()) {
    case json::FieldKind::kString:
      return parse_level_name(value.as_string());
    case json::FieldKind::kNumber: {
      const json::Number n = value.number();
      if (n.kind == json::Number::Kind::kUint) return level_of_integer(n.u);
      // A negative integer would wrap when cast to unsigned, so it is refused here.
      if (n.kind == json::Number::Kind::kInt && n.i >= 0) {
        return level_of_integer(static_cast<std::uint64_t>(n.i));
      }
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

std::optional<Level> level_of_value(const json::Value& value) {
  return level_of_value(json::FieldRef(value));
}

LevelFilterError LevelFilterError::unknown(std::string rest) {
  std::string text = "unknown level '" + rest +
                     "' (expected trace, debug, info, warn, error, fatal or panic, optionally "
                     "prefixed by '=')";
  return {std::move(rest), std::move(text)};
}

std::expected<LevelFilter, LevelFilterError> parse_level_filter(std::string_view text) {
  text = trim_unicode_space(text);
  LevelMode mode = LevelMode::kAtLeast;
  // Only one '=' is removed, so "==warn" is looked up as "=warn" and refused. The outer trim comes
  // first and parse_level_name trims again, so "= warn" is accepted.
  if (!text.empty() && text.front() == '=') {
    mode = LevelMode::kExactly;
    text.remove_prefix(1);
  }
  if (auto level = parse_level_name(text)) return LevelFilter{*level, mode};
  return std::unexpected(LevelFilterError::unknown(std::string(text)));
}

}  // namespace kesa
