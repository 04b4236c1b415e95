#include "core/text/fit.hpp"

#include "core/text/display.hpp"

namespace kesa {
namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026, width 1

}  // namespace

std::string fit_to_width(std::string_view text, std::size_t width) {
  if (width == 0) return {};  // also for a text of zero-width characters only
  const ColumnFit fit = fit_columns(text, width);
  std::string out;
  if (fit.fits) {
    out.reserve(text.size() + (width - fit.width));
    out.append(text);
    out.append(width - fit.width, ' ');
    return out;
  }
  // The cut text and its "…" take cut_width + 1 <= width columns.
  out.reserve(fit.cut + kEllipsis.size() + (width - fit.cut_width - 1));
  out.append(text.substr(0, fit.cut));
  out.append(kEllipsis);
  out.append(width - fit.cut_width - 1, ' ');
  return out;
}

std::string fit_to_width_tail(std::string_view text, std::size_t width) {
  if (display_width(text) <= width) return fit_to_width(text, width);
  // Walk back from the end, one character at a time; the ellipsis takes the first column.
  std::size_t count = 1;
  std::size_t start = text.size();
  while (start > 0) {
    std::size_t begin = start - 1;
    while (begin > 0 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80 &&
           start - begin < 4) {
      --begin;
    }
    int w = 0;
    const std::size_t len = next_char(text.substr(begin), w);
    if (begin + len != start) {
      // Not a well-formed character ending here: the last byte stands alone.
      begin = start - 1;
      next_char(text.substr(begin), w);
    }
    if (count + static_cast<std::size_t>(w) > width) break;
    count += static_cast<std::size_t>(w);
    start = begin;
  }
  std::string shown(kEllipsis);
  shown.append(text.substr(start));
  return fit_to_width(shown, width);
}

}  // namespace kesa
