// Fuzz target: a plain table line (write_plain_row). The line of any row of cells is the one that
// the general rule gives: each cell sanitised, then padded to its column's width, a flex cell
// whole (padded by display width), any other cut to its width (printable ASCII one column per
// byte with "…", other text fitted by display width); two spaces between cells; the line's
// trailing White_Space dropped. The row writer's cell-by-cell fast paths must write exactly that,
// through an output buffer with room and through one too small for the row.
//
// The rule is written here one character at a time, apart from the text functions' own fast
// paths (printable-ASCII runs by blocks, the one-walk measure and cut, the escape scan that
// decodes only some lead bytes); each cell also holds those functions to it: sanitize_text,
// append_capped_sanitized, display_width, fit_columns, fit_clean_columns, pad_to_width and
// fit_to_width.
//
// Input: a byte of column count (1 to 6), then per column a byte of width (0 to 63) with the
// flex flag in bit 6, then cells as a length byte and that many bytes, until the input ends.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text/display.hpp"
#include "core/text/fit.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"
#include "plain.hpp"

namespace {

using kesa::Column;

[[noreturn]] void fail(const char* what, const std::string& want, const std::string& got) {
  std::fprintf(stderr, "plain_row_fuzz: %s\n  want: [%s]\n  got:  [%s]\n", what, want.c_str(),
               got.c_str());
  std::abort();
}

// Length of `text` without its trailing White_Space characters.
std::size_t without_trailing_space(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    char32_t cp = 0;
    if (kesa::decode_utf8(text.substr(start, end - start), cp) != end - start ||
        !kesa::is_unicode_space(cp)) {
      break;
    }
    end = start;
  }
  return end;
}

// The character-at-a-time forms of the text rules.
std::string slow_sanitize(std::string_view raw) {
  const std::string text = kesa::lossy_utf8(raw);
  std::string out;
  std::string_view rest = text;
  while (!rest.empty()) {
    char32_t cp = 0;
    const std::size_t len = kesa::decode_utf8(rest, cp);
    if (len == 0) std::abort();  // lossy_utf8 leaves well-formed text
    if (!kesa::append_char_escape(cp, out)) out.append(rest.substr(0, len));
    rest.remove_prefix(len);
  }
  return out;
}

std::size_t slow_width(std::string_view text) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < text.size();) {
    int w = 0;
    i += kesa::next_char(text.substr(i), w);
    total += static_cast<std::size_t>(w);
  }
  return total;
}

// The longest character prefix of at most `columns` columns: its bytes and width.
std::pair<std::size_t, std::size_t> slow_prefix(std::string_view text, std::size_t columns) {
  std::size_t width = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    int w = 0;
    const std::size_t len = kesa::next_char(text.substr(i), w);
    if (width + static_cast<std::size_t>(w) > columns) break;
    width += static_cast<std::size_t>(w);
    i += len;
  }
  return {i, width};
}

std::string slow_pad(std::string_view text, std::size_t width) {
  if (slow_width(text) <= width) return std::string(text);
  if (width == 0) return {};
  return std::string(text.substr(0, slow_prefix(text, width - 1).first)) + "\u2026";
}

std::string slow_fit(std::string_view text, std::size_t width) {
  if (width == 0) return {};
  std::string out = slow_pad(text, width);
  const std::size_t used = slow_width(out);
  if (used < width) out.append(width - used, ' ');
  return out;
}

bool slow_printable_ascii(std::string_view text) {
  for (const char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// The text functions' fast paths against the forms above, for one cell and one width.
void check_text_functions(std::string_view cell, std::size_t width) {
  const std::string sanitized = slow_sanitize(cell);
  if (kesa::sanitize_text(cell).view() != sanitized) {
    fail("sanitize_text", sanitized, std::string(kesa::sanitize_text(cell).view()));
  }
  if (kesa::is_printable_ascii(cell) != slow_printable_ascii(cell)) {
    fail("is_printable_ascii", std::string(cell), "");
  }
  if (kesa::is_valid_utf8(cell)) {
    // Capped at `width` characters (the rule assumes well-formed text).
    std::string capped = "kept:";
    kesa::append_capped_sanitized(capped, cell, width);
    const std::string want =
        "kept:" + slow_sanitize(cell.substr(0, kesa::prefix_of_chars(cell, width)));
    if (capped != want) fail("append_capped_sanitized", want, capped);
  }
  for (const std::string_view text : {cell, std::string_view(sanitized)}) {
    const std::size_t total = slow_width(text);
    if (kesa::display_width(text) != total) {
      fail("display_width", std::to_string(total), std::to_string(kesa::display_width(text)));
    }
    const kesa::ColumnFit fit = kesa::fit_columns(text, width);
    if (fit.fits != (total <= width) || (fit.fits && fit.width != total)) {
      fail("fit_columns: fits", std::string(text), std::to_string(fit.width));
    }
    if (!fit.fits && width > 0) {
      const auto [cut, cut_width] = slow_prefix(text, width - 1);
      if (fit.cut != cut || fit.cut_width != cut_width) {
        fail("fit_columns: cut", std::to_string(cut) + "/" + std::to_string(cut_width),
             std::to_string(fit.cut) + "/" + std::to_string(fit.cut_width));
      }
    }
    // The same fit for a text that sanitising leaves as it is, and none for any other.
    const std::optional<kesa::ColumnFit> clean = kesa::fit_clean_columns(text, width);
    if (clean.has_value() != (slow_sanitize(text) == text)) {
      fail("fit_clean_columns: clean", std::string(text), clean ? "clean" : "not clean");
    }
    if (clean && (clean->fits != fit.fits || clean->width != fit.width ||
                  (!fit.fits && (clean->cut != fit.cut || clean->cut_width != fit.cut_width)))) {
      fail("fit_clean_columns: fit", std::string(text), std::to_string(clean->width));
    }
    const std::string pad = slow_pad(text, width);
    if (kesa::pad_to_width(text, width).view() != pad) {
      fail("pad_to_width", pad, std::string(kesa::pad_to_width(text, width).view()));
    }
    const std::string fitted = slow_fit(text, width);
    if (kesa::fit_to_width(text, width) != fitted) {
      fail("fit_to_width", fitted, kesa::fit_to_width(text, width));
    }
  }
}

std::string general_row(const std::vector<std::string>& cells, const std::vector<Column>& columns) {
  std::string line;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) line += "  ";
    const std::string_view raw = i < cells.size() ? std::string_view(cells[i]) : std::string_view();
    const Column& column = columns[i];
    const std::string shown = slow_sanitize(raw);
    if (slow_printable_ascii(shown)) {
      // One column per byte.
      if (shown.size() <= column.width) {
        line += shown;
        line.append(column.width - shown.size(), ' ');
      } else if (column.flex) {
        line += shown;
      } else if (column.width > 0) {
        line += shown.substr(0, column.width - 1);
        line += "\u2026";
      }
    } else if (column.flex) {
      line += shown;
      const std::uint64_t width = slow_width(shown);
      if (width < column.width) line.append(column.width - width, ' ');
    } else {
      line += slow_fit(shown, column.width);
    }
  }
  line.resize(without_trailing_space(line));
  line += '\n';
  return line;
}

std::string written_row(const std::vector<std::string>& cells, const std::vector<Column>& columns,
                        std::size_t capacity) {
  static const int fd = ::memfd_create("plain_row_fuzz", MFD_CLOEXEC);
  if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) std::abort();
  {
    kesa::cli::PlainWriter out(fd, capacity);
    kesa::cli::write_plain_row(out, cells, columns);
    out.flush();
    if (out.error()) std::abort();
  }
  std::string bytes(static_cast<std::size_t>(::lseek(fd, 0, SEEK_CUR)), '\0');
  if (::pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
    std::abort();
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t at = 0;
  const std::size_t count = 1 + data[at++] % 6;
  std::vector<Column> columns;
  for (std::size_t i = 0; i < count && at < size; ++i) {
    Column column;
    column.width = data[at] & 63;
    column.flex = (data[at] & 64) != 0;
    ++at;
    columns.push_back(column);
  }
  if (columns.empty()) return 0;
  std::vector<std::string> cells;
  while (at < size) {
    const std::size_t length = data[at++];
    const std::size_t taken = length < size - at ? length : size - at;
    cells.emplace_back(reinterpret_cast<const char*>(data + at), taken);
    at += taken;
  }
  for (std::size_t i = 0; i < cells.size(); ++i) {
    check_text_functions(cells[i], columns[i % columns.size()].width);
  }
  const std::string want = general_row(cells, columns);
  if (written_row(cells, columns, 64 * 1024) != want) {
    fail("row through a buffer with room", want, written_row(cells, columns, 64 * 1024));
  }
  if (written_row(cells, columns, 16) != want) {
    fail("row through a small buffer", want, written_row(cells, columns, 16));
  }
  return 0;
}
