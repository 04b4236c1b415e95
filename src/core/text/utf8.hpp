// UTF-8 as the whole system reads it: the well-formedness rule (the JSON reader's too), and
// helpers shared by the core and start-up: decoding one code point, checking whole texts, and
// the lossy form (every ill-formed sequence shown as U+FFFD) used wherever bytes that may not
// be UTF-8 (file names, arguments) are put into a message.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kesa {

// The well-formedness rule of UTF-8, the one definition behind every decoder here and the JSON
// reader's strings. A byte below 0x80 stands alone. C2..DF lead two bytes, E0..EF three, F0..F4
// four; every byte after the lead is 80..BF, except the second, which is A0..BF after E0 (no
// overlong forms), 80..9F after ED (no surrogates), 90..BF after F0 (no overlong forms) and
// 80..8F after F4 (nothing past U+10FFFF). C0, C1 and F5..FF never lead.
struct Utf8Prefix {
  std::size_t length;  // bytes of the well-formed start of the sequence; 0 when s[0] cannot lead
  bool complete;       // those bytes are the whole sequence
};

// How much of the sequence at the start of `s` (not empty) is well-formed. An incomplete
// prefix that reaches the end of `s` is a sequence cut short, which more bytes may complete.
// Inline: the JSON reader calls it for every non-ASCII character of a string.
inline Utf8Prefix utf8_prefix(std::string_view s) noexcept {
  const auto b0 = static_cast<std::uint8_t>(s[0]);
  if (b0 < 0x80) return {1, true};
  std::size_t need;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0, false};
  }
  std::size_t i = 1;
  for (; i < need && i < s.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(s[i]);
    if (b < lo || b > hi) break;
    lo = 0x80;
    hi = 0xBF;
  }
  return {i, i == need};
}

// Decodes the code point at the start of `s`. Returns its length in bytes (1 to 4), or 0
// when `s` is empty or does not start with a well-formed sequence (overlong forms,
// surrogates and values past U+10FFFF are ill-formed).
std::size_t decode_utf8(std::string_view s, char32_t& cp);

bool is_valid_utf8(std::string_view s);

// `s` with every maximal ill-formed subsequence replaced by U+FFFD, as the Unicode standard
// recommends; valid text comes back unchanged.
std::string lossy_utf8(std::string_view s);

// Appends the UTF-8 form of `cp`; a surrogate or a value past U+10FFFF becomes U+FFFD.
void append_utf8(std::string& out, char32_t cp);

// The length of the longest prefix of `s` of at most `n` bytes that does not end inside a
// well-formed sequence: a cut at that length never splits a character. Ill-formed bytes at the
// cut are left as they are (they are replaced wherever they are shown anyway).
std::size_t utf8_cut(std::string_view s, std::size_t n);

// The length of the preview of `s` within `n` bytes that ends on a whole character: utf8_cut,
// and when `s` is itself the beginning of a longer text that was cut off (`cut_off`) and the
// preview takes all of it, without the beginning of a character whose other bytes were cut off.
// Every preview of a record's raw bytes is cut by this rule.
std::size_t utf8_preview_cut(std::string_view s, std::size_t n, bool cut_off);

// Removes the last code point of `text` (its last byte and the continuation bytes before it);
// nothing when `text` is empty. Used by line editors for Backspace.
void pop_utf8(std::string& text);

}  // namespace kesa
