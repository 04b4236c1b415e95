// Reading a value from its JSON text without building it: the steps behind the text handles of
// json_access.hpp.
//
// Every function takes text that our reader has already accepted (json::validate or the quick
// validator said so) and trusts it: on other bytes the answers are unspecified but stay inside
// the text. Skipping a value is a byte scan that knows strings, with a depth counter and no
// recursion (a container's text goes by 64 bytes at a time); nothing is allocated, except where
// a string with escapes is decoded.
//
// Decoded strings (`string_value` of a string with escapes) live in a store of the calling
// thread until that thread's next `clear_decoded`, which the text handles' openers call: a view
// from it must not be kept past the next record or line opened on that thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/json/json_reader.hpp"

namespace kesa::json::text {

// Whether `c` is JSON white space.
inline bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The index of the first byte at or after `at` that is not JSON white space (or the size).
std::size_t skip_space(std::string_view text, std::size_t at) noexcept;

// `at` is a string's opening quote: the index just past its closing quote. `escaped` (when not
// null) says whether a backslash occurs in between.
std::size_t string_end(std::string_view text, std::size_t at, bool* escaped = nullptr) noexcept;

// `at` is a value's first byte: the index just past the value.
std::size_t value_end(std::string_view text, std::size_t at) noexcept;

// The characters of the string literal `quoted` (quotes included), decoded as the reader
// decodes them: a view into `quoted` when it has no escape, else into the thread's store.
std::string_view string_value(std::string_view quoted);
// Whether the string literal `quoted`, with `escaped` as string_end said, holds exactly `key`.
bool string_equals(std::string_view quoted, bool escaped, std::string_view key);
// Drops the strings this thread decoded.
void clear_decoded() noexcept;
// The bytes held by the strings this thread decoded and has not dropped: what the store keeps
// for the text at hand.
std::size_t decoded_bytes() noexcept;

// The number `number` (a number's text) as the reader stores it.
Number number_value(std::string_view number) noexcept;

// One member of an object's text as written.
struct MemberText {
  std::string_view key;  // the key's string literal, quotes included
  bool escaped = false;  // a backslash in the key
  std::string_view value;
};

// Walking a container's text (quotes and brackets included, nothing around it): `first_item`
// is where its first member or element starts, or its closing byte (size - 1) when it is
// empty; `read_member` and `read_element` read the one starting at `at` and return where the
// next one starts, or the closing byte after the last.
std::size_t first_item(std::string_view container) noexcept;
std::size_t read_member(std::string_view object, std::size_t at, MemberText& out) noexcept;
std::size_t read_element(std::string_view array, std::size_t at, std::string_view& out) noexcept;

// Objects read as the reader builds them: each key once, at its first place, with its last
// value. `at` names a member by where it starts (as `first_item` and `read_member` give it).
// The value of exactly `key`, or nothing (an empty view).
std::string_view find_member(std::string_view object, std::string_view key);
// Whether some key occurs twice (then iteration must skip repeats and look ahead for values).
bool has_repeated_key(std::string_view object);
// The value that counts for the member at `at`: that of the last member with its key.
std::string_view last_value(std::string_view object, std::size_t at, MemberText& member);
// Where the next member after the one at `at` starts whose key did not occur before it, or
// the closing brace.
std::size_t next_new_member(std::string_view object, std::size_t at);
// Elements of an array.
std::size_t element_count(std::string_view array) noexcept;

// Whether two of a list of 64-bit hashes are equal, in time linear in their number: a filter of
// a byte per hash marks each hash's top bits, and only the hashes whose bits were marked before
// them are compared, through a small table of them, with those that share their bits. Holds its
// scratch from one list to the next; one thread at a time.
class RepeatedHashes {
 public:
  bool any(std::span<const std::uint64_t> hashes);
  // Gives back scratch that grew past `keep` bytes.
  void trim(std::size_t keep);

 private:
  std::vector<std::uint64_t> filter_;      // a bit per place
  std::vector<std::uint64_t> candidates_;  // hashes whose place was marked before them
  std::vector<std::uint64_t> table_;       // the candidates, by their low bits
  std::vector<std::uint32_t> seen_;        // per slot of table_: 0 empty, else 1 + hashes equal
};

}  // namespace kesa::json::text
