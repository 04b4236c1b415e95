// Sanitising, value texts and display-width measuring and cutting.
#include "core/text/display.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
// SSE2 as it is: the x86-64 baseline (CMakeLists.txt). The lane types of the vector levels live
// in a stage above this one.
#include <emmintrin.h>

#include "core/text/text_blocks.hpp"
#include "core/text/utf8.hpp"

namespace kesa {
namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026, width 1

// The bidirectional and invisible formatting controls shown as <U+XXXX>.
bool is_invisible_control(char32_t cp) {
  return cp == 0x061C || cp == 0x200B || cp == 0x200C || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) ||
         (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB);
}

bool needs_escape(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || is_invisible_control(cp);
}

void append_escape(std::string& out, char32_t cp) {
  static constexpr char kHexLower[] = "0123456789abcdef";
  static constexpr char kHexUpper[] = "0123456789ABCDEF";
  switch (cp) {
    case 0x09:
      out.append("\\t");
      return;
    case 0x0A:
      out.append("\\n");
      return;
    case 0x0D:
      out.append("\\r");
      return;
    case 0x1B:
      out.append("\\e");
      return;
    default:
      break;
  }
  if (cp <= 0xFF) {
    out.append("\\x");
    out.push_back(kHexLower[cp >> 4]);
    out.push_back(kHexLower[cp & 0xF]);
    return;
  }
  out.append("<U+");
  char digits[8];
  int n = 0;
  for (char32_t v = cp; v != 0 || n < 4; v >>= 4) digits[n++] = kHexUpper[v & 0xF];
  while (n > 0) out.push_back(digits[--n]);
  out.push_back('>');
}

enum class Scan { kClean, kEscapes, kIllFormed };

// Bytes at the start of `text` that are printable ASCII, counted eight at a time (a multiple of
// eight, or all of it): the common text has nothing to escape.
std::size_t printable_ascii_prefix(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    if (!printable_ascii_word(w)) return i;
  }
  return i;
}

// The first byte at or after `i` that is not printable ASCII (a control, DEL or non-ASCII
// byte), or the text's size.
std::size_t next_unprintable(std::string_view text, std::size_t i) {
  const std::size_t n = text.size();
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i del = _mm_set1_epi8(0x7F);
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    // A signed compare below 0x20 also holds for every byte at or above 0x80.
    const int hits =
        _mm_movemask_epi8(_mm_or_si128(_mm_cmplt_epi8(v, space), _mm_cmpeq_epi8(v, del)));
    if (hits != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
  }
  for (; i < n; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b >= 0x7F) return i;
  }
  return n;
}

Scan scan_for_escapes(std::string_view text) {
  Scan result = Scan::kClean;
  const std::size_t n = text.size();
  for (std::size_t i = next_unprintable(text, 0); i < n; i = next_unprintable(text, i)) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {  // a control or DEL
      result = Scan::kEscapes;
      ++i;
      continue;
    }
    // Runs of well-formed characters without an escape a block of 64 bytes at a time, up to
    // the character a block stops at.
    if (i + 64 <= n) {
      std::uint64_t other = 0;
      std::uint64_t high = 0;
      text_blocks::block_bits(text.data() + i, other, high);
      const text_blocks::Take take = text_blocks::block_take(text.data() + i, other, high);
      i += take.bytes;
      if (!take.stop) continue;
      if (static_cast<unsigned char>(text[i]) < 0x80) {  // a control or DEL
        result = Scan::kEscapes;
        ++i;
        continue;
      }
    }
    // Only a few lead bytes can start a character with an escape; the others need only the
    // well-formedness test.
    const Utf8Prefix prefix = utf8_prefix(text.substr(i));
    if (!prefix.complete) return Scan::kIllFormed;
    if (may_have_escape(static_cast<unsigned char>(text[i]))) {
      char32_t cp = 0;
      decode_utf8(text.substr(i), cp);
      if (needs_escape(cp)) result = Scan::kEscapes;
    }
    i += prefix.length;
  }
  return result;
}

std::string escape_all(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (b < 0x20 || b == 0x7F) {
        append_escape(out, b);
      } else {
        out.push_back(static_cast<char>(b));
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    std::size_t len = decode_utf8(text.substr(i), cp);
    if (len == 0) len = 1;  // callers hand in well-formed text; keep going regardless
    if (needs_escape(cp)) {
      append_escape(out, cp);
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

// Widths of the Basic Multilingual Plane from a table of utf8proc's own widths, filled a block
// of 256 code points at a time on first use: a text touches a few blocks, while filling the
// whole plane at once costs about a third of a millisecond that a first screen would wait for.
// Two bits a code point (the widths are 0, 1 and 2) keep the plane in four pages, so the few
// blocks a text touches cost a page fault or two, not one for every 4,096 code points.
int plane_width(char32_t cp) {
  constexpr std::size_t kBlock = 256;
  constexpr std::size_t kPerByte = 4;
  static std::array<std::uint8_t, 0x10000 / kPerByte> widths;
  static std::array<std::atomic<bool>, 0x10000 / kBlock> filled;
  static std::mutex filling;
  const std::size_t block = cp / kBlock;
  if (!filled[block].load(std::memory_order_acquire)) {
    std::lock_guard lock(filling);
    if (!filled[block].load(std::memory_order_relaxed)) {
      for (std::size_t c = block * kBlock; c < (block + 1) * kBlock; c += kPerByte) {
        std::uint8_t packed = 0;
        for (std::size_t k = 0; k < kPerByte; ++k) {
          const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(c + k));
          packed |= static_cast<std::uint8_t>(std::clamp(w, 0, 3) << (2 * k));
        }
        widths[c / kPerByte] = packed;
      }
      filled[block].store(true, std::memory_order_release);
    }
  }
  return (widths[cp / kPerByte] >> (2 * (cp % kPerByte))) & 3;
}

// The code point of the well-formed character of `length` bytes that starts `text`.
char32_t code_point_of(std::string_view text, std::size_t length) {
  static constexpr std::uint8_t kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t cp = static_cast<unsigned char>(text[0]) & kLeadBits[length];
  for (std::size_t i = 1; i < length; ++i) {
    cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  }
  return cp;
}

// The bookkeeping of a walk that fits a text to `columns`: pieces (runs of printable ASCII,
// single characters) are added in order; the first piece that passes `columns - 1` fixes
// the cut, and adding stops at the first that passes `columns`.
class ColumnWalk {
 public:
  explicit ColumnWalk(std::size_t columns)
      : columns_(columns), below_(columns == 0 ? 0 : columns - 1) {}

  // `run` columns of printable ASCII at byte `at`, which a cut may split; false when they pass
  // `columns` (the walk is over).
  bool add_run(std::size_t at, std::size_t run) {
    if (cut_ == kNoCut && width_ + run > below_) {
      cut_ = at + (below_ - width_);
      cut_width_ = below_;
    }
    if (width_ + run > columns_) return false;
    width_ += run;
    return true;
  }
  // One character of `char_width` columns at byte `at`; false when it passes `columns`.
  bool add_char(std::size_t at, std::size_t char_width) {
    if (cut_ == kNoCut && width_ + char_width > below_) {
      cut_ = at;
      cut_width_ = width_;
    }
    if (width_ + char_width > columns_) return false;
    width_ += char_width;
    return true;
  }
  ColumnFit fits() const { return {true, width_, 0, 0}; }
  ColumnFit passed() const { return {false, 0, cut_, cut_width_}; }

 private:
  static constexpr std::size_t kNoCut = std::string_view::npos;
  std::size_t columns_;
  std::size_t below_;
  std::size_t cut_ = kNoCut;
  std::size_t cut_width_ = 0;
  std::size_t width_ = 0;
};

}  // namespace

int char_width(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return 0;
  if (cp < 0x7F) return 1;
  if (cp < 0x10000) return plane_width(cp);
  const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
  return w < 0 ? 0 : w;
}

std::size_t next_char(std::string_view text, int& width) {
  const auto b = static_cast<unsigned char>(text[0]);
  if (b < 0x80) {
    width = (b < 0x20 || b == 0x7F) ? 0 : 1;
    return 1;
  }
  const Utf8Prefix prefix = utf8_prefix(text);
  if (!prefix.complete) {
    width = 1;  // shown as U+FFFD
    return 1;
  }
  width = char_width(code_point_of(text, prefix.length));
  return prefix.length;
}

std::optional<ColumnFit> fit_clean_columns(std::string_view text, std::size_t columns) {
  // As fit_columns, each character also checked as the escape scan checks it; once the text
  // passes `columns`, the escape scan checks the rest.
  ColumnWalk walk(columns);
  std::size_t i = 0;
  bool passed = false;
  while (i < text.size()) {
    const std::size_t run_end = next_unprintable(text, i);
    if (run_end > i) {
      if (!walk.add_run(i, run_end - i)) {
        passed = true;
        break;
      }
      i = run_end;
      if (i == text.size()) break;
    }
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) return std::nullopt;  // a control or DEL
    const Utf8Prefix prefix = utf8_prefix(text.substr(i));
    if (!prefix.complete) return std::nullopt;
    const char32_t cp = code_point_of(text.substr(i), prefix.length);
    if (may_have_escape(b) && needs_escape(cp)) return std::nullopt;
    if (!walk.add_char(i, static_cast<std::size_t>(char_width(cp)))) {
      passed = true;
      break;
    }
    i += prefix.length;
  }
  if (!passed) return walk.fits();
  // `i` is where a character starts, as it is for the scan over the whole text.
  if (scan_for_escapes(text.substr(i)) != Scan::kClean) return std::nullopt;
  return walk.passed();
}

std::size_t display_width(std::string_view text) {
  std::size_t total = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    // A run of printable ASCII is one column per byte.
    const std::size_t run_end = next_unprintable(text, i);
    total += run_end - i;
    i = run_end;
    if (i == text.size()) break;
    int w = 0;
    i += next_char(text.substr(i), w);
    total += static_cast<std::size_t>(w);
  }
  return total;
}

ColumnFit fit_columns(std::string_view text, std::size_t columns) {
  ColumnWalk walk(columns);
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t run_end = next_unprintable(text, i);
    if (run_end > i) {
      if (!walk.add_run(i, run_end - i)) return walk.passed();
      i = run_end;
      if (i == text.size()) break;
    }
    int w = 0;
    const std::size_t len = next_char(text.substr(i), w);
    if (!walk.add_char(i, static_cast<std::size_t>(w))) return walk.passed();
    i += len;
  }
  return walk.fits();
}

bool is_printable_ascii(std::string_view text) {
  std::size_t i = printable_ascii_prefix(text);
  for (; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b > 0x7E) return false;
  }
  return true;
}

CowText sanitize_text(std::string_view text) {
  switch (scan_for_escapes(text)) {
    case Scan::kClean:
      return text;
    case Scan::kEscapes:
      return escape_all(text);
    case Scan::kIllFormed:
      return escape_all(lossy_utf8(text));
  }
  return text;
}

bool append_char_escape(char32_t cp, std::string& out) {
  if (!needs_escape(cp)) return false;
  append_escape(out, cp);
  return true;
}

bool has_char_escape(char32_t cp) { return needs_escape(cp); }

std::string sanitize_bytes(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::move(sanitize_text(bytes)).into_string();
  return escape_all(lossy_utf8(bytes));
}

std::size_t prefix_of_chars(std::string_view text, std::size_t chars) {
  if (text.size() <= chars) return text.size();  // no character is shorter than a byte
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == chars) return i;
      ++count;
    }
  }
  return text.size();
}

void append_capped_sanitized(std::string& out, std::string_view text, std::size_t chars) {
  // The common text, printable ASCII within the cap, is appended as it is.
  if (text.size() <= chars && next_unprintable(text, 0) == text.size()) {
    out.append(text);
    return;
  }
  const std::string_view kept = text.substr(0, prefix_of_chars(text, chars));
  out.append(sanitize_text(kept).view());
}

std::string_view skip_columns(std::string_view text, std::size_t columns) {
  std::size_t w = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (w >= columns) return text.substr(i);
    int cw = 0;
    i += next_char(text.substr(i), cw);
    w += static_cast<std::size_t>(cw);
  }
  return {};
}

CowText pad_to_width(std::string_view text, std::size_t width) {
  const ColumnFit fit = fit_columns(text, width);
  if (fit.fits) return text;
  if (width == 0) return std::string_view();
  std::string out;
  out.reserve(fit.cut + kEllipsis.size());
  out.append(text.substr(0, fit.cut));
  out.append(kEllipsis);
  return out;
}

std::expected<std::size_t, OutputLimitError> LimitedWriter::write(std::string_view bytes) {
  if (bytes.size() > limit_ - buffer_.size()) return std::unexpected(OutputLimitError{});
  buffer_.append(bytes);
  return bytes.size();
}

}  // namespace kesa
