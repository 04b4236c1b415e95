// Full Unicode upper-case mapping: utf8proc's one-to-one mappings plus the characters whose
// upper case is several characters (the unconditional entries of the special casing data).
#include <utf8proc.h>

#include <algorithm>
#include <array>

#include "core/text/display.hpp"
#include "core/text/utf8.hpp"

namespace kesa {
namespace {

// A code point whose upper case is two or three code points; the zero slots in `to` are skipped
// when appended.
struct Special {
  char32_t from;
  std::array<char32_t, 3> to;  // zero-terminated when shorter
};

// Sorted by `from`.
constexpr Special kSpecial[] = {
    {0x00DF, {0x0053, 0x0053}},         {0x0149, {0x02BC, 0x004E}},
    {0x01F0, {0x004A, 0x030C}},         {0x0390, {0x0399, 0x0308, 0x0301}},
    {0x03B0, {0x03A5, 0x0308, 0x0301}}, {0x0587, {0x0535, 0x0552}},
    {0x1E96, {0x0048, 0x0331}},         {0x1E97, {0x0054, 0x0308}},
    {0x1E98, {0x0057, 0x030A}},         {0x1E99, {0x0059, 0x030A}},
    {0x1E9A, {0x0041, 0x02BE}},         {0x1F50, {0x03A5, 0x0313}},
    {0x1F52, {0x03A5, 0x0313, 0x0300}}, {0x1F54, {0x03A5, 0x0313, 0x0301}},
    {0x1F56, {0x03A5, 0x0313, 0x0342}}, {0x1FB2, {0x1FBA, 0x0399}},
    {0x1FB3, {0x0391, 0x0399}},         {0x1FB4, {0x0386, 0x0399}},
    {0x1FB6, {0x0391, 0x0342}},         {0x1FB7, {0x0391, 0x0342, 0x0399}},
    {0x1FBC, {0x0391, 0x0399}},         {0x1FC2, {0x1FCA, 0x0399}},
    {0x1FC3, {0x0397, 0x0399}},         {0x1FC4, {0x0389, 0x0399}},
    {0x1FC6, {0x0397, 0x0342}},         {0x1FC7, {0x0397, 0x0342, 0x0399}},
    {0x1FCC, {0x0397, 0x0399}},         {0x1FD2, {0x0399, 0x0308, 0x0300}},
    {0x1FD3, {0x0399, 0x0308, 0x0301}}, {0x1FD6, {0x0399, 0x0342}},
    {0x1FD7, {0x0399, 0x0308, 0x0342}}, {0x1FE2, {0x03A5, 0x0308, 0x0300}},
    {0x1FE3, {0x03A5, 0x0308, 0x0301}}, {0x1FE4, {0x03A1, 0x0313}},
    {0x1FE6, {0x03A5, 0x0342}},         {0x1FE7, {0x03A5, 0x0308, 0x0342}},
    {0x1FF2, {0x1FFA, 0x0399}},         {0x1FF3, {0x03A9, 0x0399}},
    {0x1FF4, {0x038F, 0x0399}},         {0x1FF6, {0x03A9, 0x0342}},
    {0x1FF7, {0x03A9, 0x0342, 0x0399}}, {0x1FFC, {0x03A9, 0x0399}},
    {0xFB00, {0x0046, 0x0046}},         {0xFB01, {0x0046, 0x0049}},
    {0xFB02, {0x0046, 0x004C}},         {0xFB03, {0x0046, 0x0046, 0x0049}},
    {0xFB04, {0x0046, 0x0046, 0x004C}}, {0xFB05, {0x0053, 0x0054}},
    {0xFB06, {0x0053, 0x0054}},         {0xFB13, {0x0544, 0x0546}},
    {0xFB14, {0x0544, 0x0535}},         {0xFB15, {0x0544, 0x053B}},
    {0xFB16, {0x054E, 0x0546}},         {0xFB17, {0x0544, 0x053D}},
};

// The Greek letters with ypogegrammeni or prosgegrammeni (U+1F80..U+1FAF): the base capital
// followed by a capital iota.
bool iota_subscript(char32_t cp, std::string& out) {
  // The 48 code points form three rows of 16, Alpha, Eta and Omega, and each row holds the same
  // eight letters twice, as `cp & 7` selects. U+1F93 is row 1, so 0x1F28 + 3 = U+1F2B, followed by
  // U+0399.
  if (cp < 0x1F80 || cp > 0x1FAF) return false;
  static constexpr char32_t kBase[3] = {0x1F08, 0x1F28, 0x1F68};
  append_utf8(out, kBase[(cp - 0x1F80) / 16] + (cp & 7));
  append_utf8(out, 0x0399);
  return true;
}

}  // namespace

// Produces the full upper case by trying, in order, ASCII, the iota-subscript rows, `kSpecial`,
// and then utf8proc's one-to-one mapping. The output can be longer than the input, so the reserve
// is only a starting size.
std::string to_upper_full(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    // ASCII needs no decoding: only a to z change, by subtracting 32.
    if (b < 0x80) {
      out.push_back(b >= 'a' && b <= 'z' ? static_cast<char>(b - 32) : static_cast<char>(b));
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = decode_utf8(text.substr(i), cp);
    // A byte that starts no well-formed sequence is copied unchanged, and the next pass retries at
    // the byte after it, so ill-formed input passes through byte for byte.
    if (len == 0) {
      out.push_back(text[i++]);
      continue;
    }
    i += len;
    if (iota_subscript(cp, out)) continue;
    // The binary search depends on `kSpecial` being sorted by `from`. An entry out of order would
    // be missed without any error.
    const auto* it = std::lower_bound(std::begin(kSpecial), std::end(kSpecial), cp,
                                      [](const Special& s, char32_t c) { return s.from < c; });
    if (it != std::end(kSpecial) && it->from == cp) {
      for (char32_t to : it->to) {
        if (to != 0) append_utf8(out, to);
      }
      continue;
    }
    // Everything else takes utf8proc's simple mapping, which returns the code point itself when it
    // has no upper case.
    append_utf8(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(cp))));
  }
  return out;
}

}  // namespace kesa
