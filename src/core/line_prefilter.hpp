// Quick rejects for compiled views: most lines of a log fail a level or field filter, and many
// of them can be shown to fail from their bytes alone, without parsing the line.
//
// Each prefilter answers only "this line cannot be a row" (true) or "cannot tell" (false); a
// line it cannot tell about goes to the full path, whose verdict stands. A reject never needs
// the line to be valid JSON: a line that is not a JSON object fails every level and field
// filter anyway, so the bytes are read as if they were a valid object, and anything the bytes
// do not settle (a \u escape, a key name that occurs twice, a key inside a string or a nested
// object, an escaped value, an unusual value) is "cannot tell".
//
// Built once with the compiled view and immutable afterwards: any number of threads may ask.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/level.hpp"
#include "core/needle.hpp"
#include "core/query.hpp"

namespace kesa {

class LevelPrefilter {
 public:
  // For the level keys of a view (in their order) and its filter; none when a key's name
  // could be written in ways the bytes cannot settle.
  static std::optional<LevelPrefilter> build(const std::vector<FieldPath>& keys,
                                             LevelFilter filter);

  // True when the line cannot pass the level filter.
  bool rejects(std::string_view line) const;

  // At most this many distinct names (key segments); more make no prefilter.
  static constexpr std::size_t kMaxNames = 16;
  static constexpr std::size_t kShortestName = 1;
  // Per name, where it occurs quoted in a line: npos when nowhere, kTwice when more than once.
  static constexpr std::size_t kTwice = std::string_view::npos - 1;
  using Occurrences = std::array<std::size_t, kMaxNames>;

 private:
  // One level key: its path (indexes into `names_`) and, for log -> level, whether the flat
  // key "log.level" stands in when the path holds nothing or null.
  struct Step {
    std::vector<std::uint8_t> path;
    bool then_flat = false;
  };

  void find_names(std::string_view line, std::size_t from, Occurrences& found) const;

  std::vector<std::string> names_;  // ASCII letters lower-cased; each starts with a letter
  std::string first_letters_;       // the distinct first letters of `names_`
  std::uint8_t flat_ = 0;           // the index of "log.level" when a step uses it
  std::vector<Step> steps_;
  LevelFilter filter_;
};

// Whether a field filter (or field search) needle can be rejected by its absence from the
// line's bytes: a line without \u escapes shows every string value literally, and a needle
// without quotes, backslashes, slashes, control characters, JSON punctuation or white space,
// holding a character no number is written with, can only occur inside one string, key or
// literal of the line.
bool needle_absence_rejects(std::string_view needle);

// Whether the line writes a character as a \u escape.
bool has_unicode_escape(std::string_view line);

}  // namespace kesa
