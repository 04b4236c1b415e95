// UTF-8 decoding helpers shared by the core and start-up: decoding one code point, checking
// whole texts, and the lossy form (every ill-formed sequence shown as U+FFFD) used wherever
// bytes that may not be UTF-8 (file names, arguments) are put into a message.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kesa {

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

// Removes the last code point of `text` (its last byte and the continuation bytes before it);
// nothing when `text` is empty. Used by line editors for Backspace.
void pop_utf8(std::string& text);

}  // namespace kesa
