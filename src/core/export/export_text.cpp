#include "core/export/export_text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "core/platform/simd.hpp"
#include "core/platform/simd_lanes.hpp"
#include "core/text/display.hpp"
#include "core/text/utf8.hpp"

namespace kesa {

bool csv_needs_guard(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
    } else if (text.compare(i, 2, "\xC2\xA0") == 0) {
      i += 2;
    } else {
      break;
    }
  }
  if (i == text.size()) return false;
  switch (text[i]) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '|':
    case '%':
    case '\t':
    case '\r':
    case '\n':
      return true;
    default:
      return false;
  }
}

std::string csv_guard_formula(std::string_view text) {
  if (csv_needs_guard(text)) return "'" + std::string(text);
  return std::string(text);
}

namespace {

// Whether the text holds a comma, a double quote, CR or LF: a field that must be quoted.
bool needs_csv_quotes(std::string_view text) {
  std::size_t i = 0;
  using Bytes = simd::sse2::Bytes;
  const Bytes comma = Bytes::splat(',');
  const Bytes quote = Bytes::splat('"');
  const Bytes cr = Bytes::splat('\r');
  const Bytes lf = Bytes::splat('\n');
  for (; i + Bytes::kWidth <= text.size(); i += Bytes::kWidth) {
    const Bytes v = Bytes::load(text.data() + i);
    if ((v.eq(comma) | v.eq(quote) | v.eq(cr) | v.eq(lf)).bits() != 0) return true;
  }
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  }
  return false;
}

}  // namespace

void append_csv_field(std::string_view text, bool guard, std::string& out) {
  const bool needs_quotes = needs_csv_quotes(text);
  if (!needs_quotes) {
    if (guard) out.push_back('\'');
    out.append(text);
    return;
  }
  out.push_back('"');
  if (guard) out.push_back('\'');
  std::size_t from = 0;
  for (std::size_t quote = text.find('"'); quote != std::string_view::npos;
       quote = text.find('"', quote + 1)) {
    out.append(text.substr(from, quote + 1 - from));
    out.push_back('"');
    from = quote + 1;
  }
  out.append(text.substr(from));
  out.push_back('"');
}

void render_csv_row(std::span<const std::string> cells, std::string& out) {
  bool first = true;
  for (const std::string& cell : cells) {
    if (!first) out.push_back(',');
    first = false;
    append_csv_field(cell, false, out);
  }
  out += "\r\n";
}

namespace {

// Every byte as it is written: itself, or its entity, padded to 8 bytes for whole-word copies.
struct alignas(16) HtmlPiece {
  char bytes[8];
  std::uint8_t size;
};

constexpr std::array<HtmlPiece, 256> kHtmlPieces = [] {
  std::array<HtmlPiece, 256> pieces{};
  for (int c = 0; c < 256; ++c) {
    pieces[c].bytes[0] = static_cast<char>(c);
    pieces[c].size = 1;
  }
  auto set = [&](char c, std::string_view entity) {
    auto& piece = pieces[static_cast<unsigned char>(c)];
    for (std::size_t k = 0; k < entity.size(); ++k) piece.bytes[k] = entity[k];
    piece.size = static_cast<std::uint8_t>(entity.size());
  };
  set('&', "&amp;");
  set('<', "&lt;");
  set('>', "&gt;");
  set('"', "&quot;");
  set('\'', "&#39;");
  return pieces;
}();

// Whether the sequence at `p` (of `n` bytes of text, `p[0]` from 0x80 up) is well-formed UTF-8
// of a character that `sanitize_text` shows as it is.
bool shown_as_is(const char* p, std::size_t n) {
  const std::string_view text(p, n);
  if (!utf8_prefix(text).complete) return false;
  if (!may_have_escape(static_cast<unsigned char>(*p))) return true;
  char32_t cp = 0;
  decode_utf8(text, cp);
  std::string escape;  // stays empty for a character shown as it is: no allocation
  return !append_char_escape(cp, escape);
}

// What a pass over text does: HTML escaping alone, or sanitising and escaping, of any bytes or
// of well-formed UTF-8.
enum class HtmlPass : std::uint8_t { kEscape, kSanitize, kSanitizeWellFormed };

#define KESA_SIMD_KERNELS "core/export/html_kernels.inl"
#include "core/platform/simd_targets.inl"

using HtmlKernels = SimdFamily<sse2::Kernels, avx2::Kernels, avx512::Kernels>;

template <HtmlPass kPass>
std::size_t escape_blocks_at_level(const char* in, std::size_t n, char*& w) {
  return simd_call<HtmlKernels>(
      [&](auto copy) { return copy.template escape_blocks<kPass>(in, n, w); });
}

// Long texts are escaped in slices, so that the room made for the longest result stays small.
constexpr std::size_t kSlice = 64 * 1024;
constexpr std::size_t kShortText = 24;

// Escapes `text` at `w`, moving `w` past what it wrote; when sanitising it stops at a
// character's first byte, before any character that `sanitize_text` would change (a short text
// before any byte that is not printable ASCII). Answers the bytes of `text` escaped. Writes at
// most 6 bytes per byte escaped, plus up to 64 bytes past them.
template <HtmlPass kPass>
std::size_t escape_plain(std::string_view text, char*& w) {
  constexpr bool kSanitize = kPass != HtmlPass::kEscape;
  const std::size_t n = text.size();
  // Short texts (most cells) byte by byte: less than the kernel's call and its copy of the end.
  if (n < kShortText) {
    char* out = w;
    for (std::size_t i = 0; i < n; ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (kSanitize && static_cast<unsigned char>(c - 0x20) >= 0x5F) {
        w = out;
        return i;
      }
      const HtmlPiece& piece = kHtmlPieces[c];
      std::memcpy(out, piece.bytes, 8);
      out += piece.size;
    }
    w = out;
    return n;
  }
  std::size_t done = 0;
  // The kernel reads up to 63 bytes past the text: all but the last 64 to 127 bytes
  // straight from the text, those from a copy with room after them.
  if (n >= 128) {
    const std::size_t bulk = (n - 64) & ~std::size_t{63};
    done = escape_blocks_at_level<kPass>(text.data(), bulk, w);
    if (done < bulk) return done;
  }
  // The bytes after the copy are read but never used: the kernel masks them out, and what it
  // copies of them lands in the slack past the result.
  char tail[192];
  const std::size_t rest = n - done;  // below 128
  std::memcpy(tail, text.data() + done, rest);
  return done + escape_blocks_at_level<kPass>(tail, rest, w);
}

// Whether the 16 bytes at `p` are all printable ASCII.
bool printable_16(const char* p) {
  std::uint64_t words[2];
  std::memcpy(words, p, 16);
  return printable_ascii_word(words[0]) && printable_ascii_word(words[1]);
}

// One slice of `append_html_sanitized`: the characters that start in [at, end) (the last may
// end past it), at `w`. Answers where the next slice starts. Writes at most 7 bytes per byte
// read (U+061C, two bytes, becomes "&lt;U+061C&gt;"), plus up to 64 bytes past them.
template <HtmlPass kPass>
std::size_t sanitize_slice(std::string_view text, std::size_t at, std::size_t end, char*& w,
                           std::string& escape) {
  std::size_t i = at;
  while (i < end) {
    i += escape_plain<kPass>(text.substr(i, end - i), w);
    // Then character by character until a run of printable ASCII lies ahead: sanitize_text's
    // rule (an ill-formed sequence is one U+FFFD; a character is its escape or itself), then
    // the HTML escaping of what it shows.
    while (i < end) {
      const auto b = static_cast<unsigned char>(text[i]);
      if (b >= 0x20 && b < 0x7F) {
        if (i + 16 <= end && printable_16(text.data() + i)) break;
        const HtmlPiece& piece = kHtmlPieces[b];
        std::memcpy(w, piece.bytes, 8);
        w += piece.size;
        ++i;
        continue;
      }
      if (b >= 0x80) {
        const Utf8Prefix prefix = utf8_prefix(text.substr(i));
        if (!prefix.complete) {
          std::memcpy(w, "\xEF\xBF\xBD", 3);
          w += 3;
          i += prefix.length == 0 ? 1 : prefix.length;
          continue;
        }
        if (!may_have_escape(b)) {
          // Four bytes when the text has them (the room has slack; `w` moves by the length).
          if (i + 4 <= text.size()) {
            std::memcpy(w, text.data() + i, 4);
          } else {
            std::memcpy(w, text.data() + i, prefix.length);
          }
          w += prefix.length;
          i += prefix.length;
          continue;
        }
      }
      char32_t cp = b;
      const std::size_t length = b < 0x80 ? 1 : decode_utf8(text.substr(i), cp);
      escape.clear();
      if (append_char_escape(cp, escape)) {
        for (const char c : escape) {  // \e, \x9b, <U+202E> and the like
          const HtmlPiece& piece = kHtmlPieces[static_cast<unsigned char>(c)];
          std::memcpy(w, piece.bytes, 8);
          w += piece.size;
        }
      } else {
        std::memcpy(w, text.data() + i, length);
        w += length;
      }
      i += length;
    }
  }
  return i;
}

// `append_html_sanitized` and its form for well-formed text.
template <HtmlPass kPass>
void append_sanitized(std::string_view text, std::string& out) {
  std::string escape;  // one character's escape: short enough to need no allocation
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = std::min(text.size(), at + kSlice);
    if constexpr (kPass == HtmlPass::kSanitizeWellFormed) {
      // The kernel lets a sequence cut by its input's end through, so a slice ends at a
      // character's first byte (ill-formed text without one near the end is cut anywhere).
      auto continuation = [&](std::size_t k) {
        return (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80;
      };
      if (end < text.size()) {
        std::size_t first = end;
        while (first > at && end - first < 3 && continuation(first)) --first;
        if (first > at && !continuation(first)) end = first;
      }
    }
    const std::size_t start = out.size();
    // Room for the longest result, the last character's bytes past `end` included.
    out.resize_and_overwrite(start + 7 * (end - at + 3) + 64, [&](char* buffer, std::size_t) {
      char* w = buffer + start;
      at = sanitize_slice<kPass>(text, at, end, w, escape);
      return static_cast<std::size_t>(w - buffer);
    });
  }
}

}  // namespace

char* write_html_escaped(std::string_view text, char* at) {
  escape_plain<HtmlPass::kEscape>(text, at);
  return at;
}

void append_html_escaped(std::string_view text, std::string& out) {
  for (std::size_t at = 0; at < text.size(); at += kSlice) {
    const std::string_view slice = text.substr(at, kSlice);
    const std::size_t start = out.size();
    out.resize_and_overwrite(
        start + html_escaped_room(slice.size()), [&](char* buffer, std::size_t) {
          return static_cast<std::size_t>(write_html_escaped(slice, buffer + start) - buffer);
        });
  }
}

void append_html_sanitized(std::string_view text, std::string& out) {
  append_sanitized<HtmlPass::kSanitize>(text, out);
}

void append_html_sanitized_well_formed(std::string_view text, std::string& out) {
  append_sanitized<HtmlPass::kSanitizeWellFormed>(text, out);
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_html_escaped(text, out);
  return out;
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace kesa
