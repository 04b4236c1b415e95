/*
 * Decoding, checking, repairing, encoding and cutting of UTF-8, each built on `utf8_prefix`, whose
 * answer is read here as the length of the sequence at the front of its text and whether that
 * sequence is complete and well-formed. The cutting functions move a byte position back to a
 * character's first byte, so a cut or preview never splits a character.
 */
#include "core/text/utf8.hpp"

namespace kesa {

// Answers 0, leaving `cp` as it was, for empty text or an ill-formed front; otherwise the
// sequence's length, with `cp` set.
std::size_t decode_utf8(std::string_view s, char32_t& cp) {
  if (s.empty()) return 0;
  auto [len, complete] = utf8_prefix(s);
  if (!complete) return 0;
  auto b0 = static_cast<std::uint8_t>(s[0]);
  // Indexed by length: the lead byte's bits that carry value. For C3 A9, 0xC3 & 0x1F is 3, and (3
  // << 6) | 0x29 gives U+00E9.
  static constexpr std::uint8_t kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  cp = b0 & kLeadMask[len];
  for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<std::uint8_t>(s[i]) & 0x3F);
  return len;
}

bool is_valid_utf8(std::string_view s) {
  while (!s.empty()) {
    auto [len, complete] = utf8_prefix(s);
    if (!complete) return false;
    s.remove_prefix(len);
  }
  return true;
}

// Each ill-formed piece becomes one U+FFFD. A reported length of 0 is forced to 1 so the loop
// always advances.
std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    auto [len, complete] = utf8_prefix(s);
    if (complete) {
      out.append(s.substr(0, len));
    } else {
      out.append("\xEF\xBF\xBD");
      if (len == 0) len = 1;
    }
    s.remove_prefix(len);
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  // Surrogates and values past U+10FFFF are written as U+FFFD, so the output is always
  // well-formed.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Returns the largest cut at or below `n` that splits no character. For "a\xC3\xA9" and n = 2, the
// lead C3 at 1 decodes to 2 bytes, which reach past the cut, so the answer is 1. An ill-formed
// lead decodes to 0 and leaves `n` as it was.
std::size_t utf8_cut(std::string_view s, std::size_t n) {
  if (n >= s.size()) return s.size();
  // A sequence is at most 4 bytes: its lead byte lies at most 3 bytes before the cut.
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const std::size_t lead = n - back;
    if ((static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80) continue;
    char32_t cp = 0;
    return decode_utf8(s.substr(lead), cp) > back ? lead : n;
  }
  return n;
}

// When the text goes on past `s` (`cut_off`), the trailing bytes that could still begin a
// character are dropped. Bytes that can never become well-formed stay.
std::size_t utf8_preview_cut(std::string_view s, std::size_t n, bool cut_off) {
  if (n < s.size()) return utf8_cut(s, n);
  if (!cut_off) return s.size();
  for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    const std::size_t lead = s.size() - back;
    const auto first = static_cast<unsigned char>(s[lead]);
    if ((first & 0xC0) == 0x80) continue;
    // The bytes at the end begin a character when some continuation makes them well-formed:
    // the lowest one allowed (after E0 and F0 the second byte has a higher floor).
    char whole[4] = {0, '\x80', '\x80', '\x80'};
    if (back == 1 && first == 0xE0) whole[1] = '\xA0';
    if (back == 1 && first == 0xF0) whole[1] = '\x90';
    // The bytes that are present overwrite the padding. For `back` above 1 the real second byte is
    // what gets tested.
    s.substr(lead).copy(whole, back);
    char32_t cp = 0;
    return decode_utf8(std::string_view(whole, 4), cp) > back ? lead : s.size();
  }
  return s.size();
}

// Erases from the last byte that is not a continuation byte. For "a\xC3\xA9" this leaves "a".
// Stray continuation bytes go with the byte before them, and text made only of them is emptied.
void pop_utf8(std::string& text) {
  if (text.empty()) return;
  std::size_t i = text.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
  text.erase(i);
}

}  // namespace kesa
