#include "core/export/export_text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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
#ifdef __SSE2__
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, quote)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
    if (_mm_movemask_epi8(hits) != 0) return true;
  }
#endif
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
struct HtmlPiece {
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

#define KESA_SIMD_KERNELS "core/export/html_kernels.inl"
#include "core/platform/simd_targets.inl"

template <bool kStopUnprintable>
std::size_t escape_blocks_at_level(const char* in, std::size_t n, char*& w) {
  return simd_call<sse2::escape_blocks<simd::sse2::Bytes, kStopUnprintable>,
                   avx2::escape_blocks<simd::avx2::Bytes, kStopUnprintable>,
                   avx512::escape_blocks<simd::avx512::Bytes, kStopUnprintable>>(in, n, w);
}

// Long texts are escaped in slices, so that the room made for the longest result stays small.
constexpr std::size_t kSlice = 64 * 1024;

// Escapes `text` (at most a slice) onto `out`; with `kStopUnprintable` it stops before the first
// byte that is not printable ASCII. Answers the bytes of `text` escaped.
template <bool kStopUnprintable>
std::size_t append_escaped_run(std::string_view text, std::string& out) {
  const std::size_t start = out.size();
  const std::size_t n = text.size();
  std::size_t done = 0;
  // Room for the longest result (every byte an entity of 6) and the kernel's slack.
  out.resize_and_overwrite(start + 6 * n + 64, [&](char* buffer, std::size_t) {
    char* w = buffer + start;
    // The kernel reads a block past the text's last one: all but the last 64 to 127 bytes
    // straight from the text, those from a copy with room after them.
    if (n >= 128) {
      const std::size_t bulk = (n - 64) & ~std::size_t{63};
      done = escape_blocks_at_level<kStopUnprintable>(text.data(), bulk, w);
      if (done < bulk) return static_cast<std::size_t>(w - buffer);
    }
    char tail[192];
    const std::size_t rest = n - done;  // below 128
    std::memcpy(tail, text.data() + done, rest);
    std::memset(tail + rest, 0, sizeof tail - rest);
    done += escape_blocks_at_level<kStopUnprintable>(tail, rest, w);
    return static_cast<std::size_t>(w - buffer);
  });
  return done;
}

}  // namespace

void append_html_escaped(std::string_view text, std::string& out) {
  for (std::size_t at = 0; at < text.size(); at += kSlice) {
    append_escaped_run<false>(text.substr(at, kSlice), out);
  }
}

void append_html_sanitized(std::string_view text, std::string& out) {
  std::string escape;  // one character's escape: short enough to need no allocation
  std::size_t i = 0;
  while (i < text.size()) {
    i += append_escaped_run<true>(text.substr(i, kSlice), out);
    // Characters that are not printable ASCII, one at a time, until printable ASCII resumes:
    // sanitize_text's rule character by character (an ill-formed sequence is one U+FFFD, then
    // the character's escape or the character itself), then HTML escaping of what it shows.
    while (i < text.size()) {
      const auto b = static_cast<unsigned char>(text[i]);
      if (b >= 0x20 && b < 0x7F) break;
      if (b < 0x80) {
        append_char_escape(b, out);  // a control's escape has nothing HTML replaces
        ++i;
        continue;
      }
      const auto [length, complete] = utf8_prefix(text.substr(i));
      if (!complete) {
        out.append("\xEF\xBF\xBD");
        i += length == 0 ? 1 : length;
        continue;
      }
      char32_t cp = 0;
      decode_utf8(text.substr(i, length), cp);
      escape.clear();
      if (append_char_escape(cp, escape)) {
        append_escaped_run<false>(escape, out);  // <U+202E> and the like
      } else {
        out.append(text.substr(i, length));
      }
      i += length;
    }
  }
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
