// Quick rejects for compiled views: most lines of a log fail a level or field filter, and many
// of them can be shown to fail from their bytes alone, without parsing the line.
//
// Each prefilter answers only "this line cannot be a row" (true) or "cannot tell" (false); a
// line it cannot tell about goes to the full path, whose verdict stands. A reject never needs
// the line to be valid JSON: a line that is not a JSON object fails every level and field
// filter anyway, so the bytes are read as if they were a valid object, and anything the bytes
// do not settle (a key written with a \u escape, a key name that occurs twice in one object, an
// escaped level value, an unusual value) is "cannot tell".
//
// The line scans run at the vector level of simd.hpp; every level gives the same answers.
// Built once with the compiled view and immutable afterwards: any number of threads may ask.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record/level.hpp"
#include "core/view/needle.hpp"
#include "core/view/query.hpp"

namespace kesa {

class LevelPrefilter {
 public:
  // For the level keys of a view (in their order) and its filter; none when a key's name
  // could be written in ways the bytes cannot settle.
  static std::optional<LevelPrefilter> build(const std::vector<FieldPath>& keys,
                                             LevelFilter filter);

  // True when the line cannot pass the level filter. Reads each byte of the line a bounded
  // number of times, whatever it holds.
  bool rejects(std::string_view line) const;
  // The same, adding to `bytes_read` the bytes its scans of the line read (whole blocks of 64
  // counted), for tests and benchmarks that hold the work to the line's length.
  bool rejects(std::string_view line, std::uint64_t& bytes_read) const;

  // At most this many distinct names (key segments); more make no prefilter.
  static constexpr std::size_t kMaxNames = 16;
  // Key paths of at most this many segments; longer ones make no prefilter.
  static constexpr std::size_t kMaxDepth = 6;

 private:
  // One level key: its path (indexes into `names_`) and, for log -> level, whether the flat
  // key "log.level" stands in when the path holds nothing or null.
  struct Step {
    std::vector<std::uint8_t> path;
    bool then_flat = false;
  };

  // The quoted names of one line and where its structure places them (line_prefilter.cpp).
  struct Scan;
  bool find_names(std::string_view line, Scan& scan) const;
  // rejects, on a scan of its own.
  bool decide(std::string_view line, Scan& scan) const;

  // A name as the 16 bytes after its opening quote: the name in lower case and its closing
  // quote; `fold` has the 0x20 bit where the name has a letter, `need` a bit per byte compared.
  struct Pattern {
    std::array<char, 16> bytes{};
    std::array<char, 16> fold{};
    std::uint32_t need = 0;  // 0: a name of 16 bytes or more, compared byte by byte
  };

  std::vector<std::string> names_;  // ASCII letters lower-cased; each starts with a letter
  std::vector<Pattern> patterns_;   // per name
  std::string first_letters_;       // the distinct first letters of `names_`
  // A bit per name: per first letter, and per first letter and length (16: 16 or longer).
  std::array<std::uint16_t, 26> names_by_letter_{};
  std::array<std::array<std::uint16_t, 17>, 26> names_by_length_{};
  std::uint8_t flat_ = 0;  // the index of "log.level" when a step uses it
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
