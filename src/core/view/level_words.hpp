// Level words in raw bytes: where a line's level could be written.
//
// A line whose level passes a filter holds its level value somewhere in its bytes: a string
// whose text, without the white space around it and without ASCII case, is a word of a passing
// level (`level_spellings`), or a passing level's number (`level_of_integer`). A word stands
// right after a quote, white space, a colon, a non-ASCII byte or an escape, and right before a
// quote (unless a colon follows: a key), white space, a non-ASCII byte or a backslash; a number (a
// number value, never text in a string) right after a colon or JSON white space and right before a
// comma, a closing bracket or JSON white space. `LevelWordFinder::find` returns the first place in
// a run of bytes where such a value may stand, or where a \u escape begins that writes an ASCII
// letter or digit or white space (which may be part of a level value written with escapes); a run
// of whole lines without one holds no line that passes. The search is a superset: a place found
// proves nothing, the line is then read in full.
//
// The search runs at the vector level of simd.hpp; every level finds the same place.
// Built once per compiled view and immutable afterwards: any number of threads may search.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record/level.hpp"

namespace kesa {

class LevelWordFinder {
 public:
  // For a filter that most lines of a log fail (one that lets the info level through gains
  // nothing from a search): none otherwise.
  static std::optional<LevelWordFinder> build(LevelFilter filter);

  // The offset in `bytes` of the first place where a passing level value or a \u escape may
  // begin; npos when there is none.
  std::size_t find(std::string_view bytes) const;

 private:
  std::vector<std::string> words_;
  std::string firsts_;   // the distinct first bytes of the words
  std::string seconds_;  // the distinct second bytes
  // Per pair of first and second bytes that starts a word: indexes into firsts_ and seconds_.
  std::vector<std::uint8_t> pair_first_;
  std::vector<std::uint8_t> pair_second_;
  std::array<std::array<std::uint8_t, 16>, 4> tables_{};  // see level_words.cpp
  std::array<std::uint32_t, 256> by_first_{};             // per first byte, a bit per word
};

}  // namespace kesa
