// The buffered output writer and the writing of one plain table line.
#include <unistd.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "core/platform/byte_io.hpp"
#include "core/text/display.hpp"
#include "core/text/fit.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"
#include "plain.hpp"

namespace kesa::cli {
namespace {

constexpr std::string_view kEllipsis = "\u2026";

// Length of `text` without its trailing White_Space characters, stepping back one
// character at a time (a byte that is not part of a well-formed character stops it).
std::size_t without_trailing_space(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // ASCII needs no decoding: White_Space there is TAB to CR and SPACE.
    const auto last = static_cast<unsigned char>(text[end - 1]);
    if (last < 0x80) {
      if (last != ' ' && (last < '\t' || last > '\r')) break;
      --end;
      continue;
    }
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    char32_t cp = 0;
    if (decode_utf8(text.substr(start, end - start), cp) != end - start || !is_unicode_space(cp)) {
      break;
    }
    end = start;
  }
  return end;
}

}  // namespace

PlainWriter::PlainWriter(int fd, std::size_t capacity)
    : fd_(fd), buffer_(new char[capacity]), capacity_(capacity) {}

void PlainWriter::write(std::string_view bytes) {
  if (error_) return;
  if (size_ + bytes.size() > capacity_) {
    flush();
    if (bytes.size() >= capacity_) {
      write_direct(bytes);
      return;
    }
  }
  if (error_) return;
  std::memcpy(buffer_.get() + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void PlainWriter::put(char c) {
  if (size_ == capacity_) flush();
  if (!error_) buffer_[size_++] = c;
}

char* PlainWriter::claim(std::size_t size) {
  if (error_ || size > capacity_) return nullptr;
  if (size_ + size > capacity_) flush();
  if (error_) return nullptr;
  return buffer_.get() + size_;
}

void PlainWriter::commit(std::size_t used) { size_ += used; }

void PlainWriter::flush() {
  if (error_ || size_ == 0) return;
  write_direct(buffered());
  size_ = 0;
}

void PlainWriter::write_direct(std::string_view bytes) {
  if (error_) return;
  if (auto written = write_all(fd_, bytes); !written) {
    const int error = written.error().os_error;
    error_ = std::error_code(error != 0 ? error : EIO, std::system_category());
  }
}

namespace {

// Bytes past a row's end that the block copies below may overwrite (a claim covers them).
constexpr std::size_t kBlockSlack = 16;

// Copies `cell` to `at` in blocks of 16 bytes (writing at most kBlockSlack bytes past it) and
// tells whether every byte is printable ASCII; the bytes written are unspecified when not.
bool copy_printable(char* at, std::string_view cell) {
  const std::size_t n = cell.size();
  std::size_t i = 0;
#ifdef __SSE2__
  if (n >= 16) {
    const __m128i below = _mm_set1_epi8(0x20);
    const __m128i del = _mm_set1_epi8(0x7F);
    // A signed compare: bytes at or above 0x80 are below 0x20 too.
    auto block = [&](std::size_t from) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cell.data() + from));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at + from), v);
      const __m128i bad = _mm_or_si128(_mm_cmplt_epi8(v, below), _mm_cmpeq_epi8(v, del));
      return _mm_movemask_epi8(bad) == 0;
    };
    for (; i + 16 <= n; i += 16) {
      if (!block(i)) return false;
    }
    // The last bytes as one block that overlaps the one before.
    return i == n || block(n - 16);
  }
#endif
  for (; i < n; ++i) {
    const auto b = static_cast<unsigned char>(cell[i]);
    if (b < 0x20 || b > 0x7E) return false;
    at[i] = cell[i];
  }
  return true;
}

// `count` spaces at `at`, in blocks (writing at most kBlockSlack bytes past them).
void fill_spaces(char* at, std::size_t count) {
#ifdef __SSE2__
  const __m128i spaces = _mm_set1_epi8(' ');
  for (std::size_t i = 0; i < count; i += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + i), spaces);
  }
#else
  std::memset(at, ' ', count);
#endif
}

// Room that `fill_ascii_row` may use for the row: every cell whole or padded, with an ellipsis,
// separators, the LF and the slack of the block copies.
std::size_t ascii_row_room(const std::vector<std::string>& cells,
                           const std::vector<Column>& columns) {
  std::size_t total = 1 + kBlockSlack;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::size_t size = i < cells.size() ? cells[i].size() : 0;
    total += 2 + std::max<std::size_t>(size, columns[i].width) + kEllipsis.size();
  }
  return total;
}

// The common row: every cell printable ASCII, so each needs neither sanitising nor width
// measuring: padded to its width, a flex cell whole, any other cut to width - 1 and "…".
// Written into `data` (room for `ascii_row_room` bytes), checking the cells on the way; the
// bytes used (trailing spaces dropped, LF included), or none when a cell is not printable
// ASCII.
std::optional<std::size_t> fill_ascii_row(char* data, const std::vector<std::string>& cells,
                                          const std::vector<Column>& columns) {
  char* at = data;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) {
      at[0] = ' ';
      at[1] = ' ';
      at += 2;
    }
    const Column& column = columns[i];
    const std::string_view cell = i < cells.size() ? std::string_view(cells[i]) : "";
    if (cell.size() <= column.width) {
      if (!copy_printable(at, cell)) return std::nullopt;
      fill_spaces(at + cell.size(), column.width - cell.size());
      at += column.width;
    } else if (column.flex) {
      if (!copy_printable(at, cell)) return std::nullopt;
      at += cell.size();
    } else {
      if (!is_printable_ascii(cell)) return std::nullopt;
      if (column.width > 0) {
        std::memcpy(at, cell.data(), column.width - 1);
        at += column.width - 1;
        std::memcpy(at, kEllipsis.data(), kEllipsis.size());
        at += kEllipsis.size();
      }
    }
  }
  // Printable ASCII holds no White_Space but the space itself; the ellipsis is none.
  while (at > data && at[-1] == ' ') --at;
  *at++ = '\n';
  return static_cast<std::size_t>(at - data);
}

}  // namespace

void write_plain_row(PlainWriter& out, const std::vector<std::string>& cells,
                     const std::vector<Column>& columns) {
  // Reused between rows: one allocation per thread instead of one per row.
  thread_local std::string line;
  // Straight into the output buffer when it has room, else through `line`.
  const std::size_t room = ascii_row_room(cells, columns);
  if (char* at = out.claim(room)) {
    if (const std::optional<std::size_t> used = fill_ascii_row(at, cells, columns)) {
      out.commit(*used);
      return;
    }
  } else {
    std::optional<std::size_t> used;
    line.resize_and_overwrite(room, [&](char* data, std::size_t) {
      used = fill_ascii_row(data, cells, columns);
      return used.value_or(0);
    });
    if (used) {
      out.write(line);
      return;
    }
  }
  line.clear();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) line += "  ";
    const std::string_view raw = i < cells.size() ? std::string_view(cells[i]) : std::string_view();
    const Column& column = columns[i];
    // Printable ASCII holds nothing to escape, so the common cell skips the sanitiser.
    const bool ascii = is_printable_ascii(raw);
    const CowText text = ascii ? CowText(raw) : sanitize_text(raw);
    const std::string_view shown = text;
    if (ascii || is_printable_ascii(shown)) {
      // One column per byte: pad or cut here, exactly as the width functions would.
      if (shown.size() <= column.width) {
        line += shown;
        line.append(column.width - shown.size(), ' ');
      } else if (column.flex) {
        line += shown;
      } else if (column.width > 0) {
        line += shown.substr(0, column.width - 1);
        line += kEllipsis;
      }
    } else if (column.flex) {
      line += shown;
      const std::uint64_t width = display_width(shown);
      if (width < column.width) line.append(column.width - width, ' ');
    } else {
      line += fit_to_width(shown, column.width);
    }
  }
  line.resize(without_trailing_space(line));
  line += '\n';
  out.write(line);
}

}  // namespace kesa::cli
