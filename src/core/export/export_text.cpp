#include "core/export/export_text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

}  // namespace

void append_html_escaped(std::string_view text, std::string& out) {
  // Record text is long and mostly plain, but JSON lines are dense with quotes: blocks of 16
  // bytes without a character to replace are copied whole, the others byte by byte through a
  // table, into room for the longest result (every byte an entity of 6) and a block's slack.
  constexpr std::size_t kSlice = 64 * 1024;  // long texts in slices: room stays small
  if (text.size() > kSlice) {
    for (std::size_t at = 0; at < text.size(); at += kSlice) {
      append_html_escaped(text.substr(at, kSlice), out);
    }
    return;
  }
  const std::size_t start = out.size();
  const char* in = text.data();
  const std::size_t n = text.size();
  out.resize_and_overwrite(start + 6 * n + 16, [&](char* buffer, std::size_t) {
    char* w = buffer + start;
    std::size_t i = 0;
#ifdef __SSE2__
    const __m128i amp = _mm_set1_epi8('&');
    const __m128i lt = _mm_set1_epi8('<');
    const __m128i gt = _mm_set1_epi8('>');
    const __m128i quot = _mm_set1_epi8('"');
    const __m128i apos = _mm_set1_epi8('\'');
    auto copy16 = [&w](const char* from) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
    };
    // While a block's plain runs can be copied by 16-byte loads that stay inside the text.
    for (; i + 32 <= n; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      const __m128i hits =
          _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, lt)),
                                    _mm_or_si128(_mm_cmpeq_epi8(v, gt), _mm_cmpeq_epi8(v, quot))),
                       _mm_cmpeq_epi8(v, apos));
      auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
      std::size_t from = i;  // the first byte not yet written
      for (; mask != 0; mask &= mask - 1) {
        const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
        copy16(in + from);  // the plain run before the character, and some bytes more
        w += at - from;
        const HtmlPiece& piece = kHtmlPieces[static_cast<unsigned char>(in[at])];
        std::memcpy(w, piece.bytes, 8);
        w += piece.size;
        from = at + 1;
      }
      copy16(in + from);
      w += i + 16 - from;
    }
#endif
    for (; i < n; ++i) {
      const HtmlPiece& piece = kHtmlPieces[static_cast<unsigned char>(in[i])];
      std::memcpy(w, piece.bytes, 8);
      w += piece.size;
    }
    return static_cast<std::size_t>(w - buffer);
  });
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
