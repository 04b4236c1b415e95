// The buffered output writer and the writing of one plain table line.
#include <unistd.h>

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

// Bytes (and columns) a printable-ASCII cell takes in its column: padded to the width,
// a flex cell whole, any other cut to width - 1 and "…".
std::size_t ascii_cell_size(std::size_t size, const Column& column) {
  if (size <= column.width) return column.width;
  if (column.flex) return size;
  return column.width > 0 ? column.width - 1 + kEllipsis.size() : 0;
}

// The common row: every cell printable ASCII, so each needs neither sanitising nor width
// measuring. Its size in bytes (LF included, before trailing spaces are dropped), or none when
// a cell is not printable ASCII.
std::optional<std::size_t> ascii_row_size(const std::vector<std::string>& cells,
                                          const std::vector<Column>& columns) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::size_t size = i < cells.size() ? cells[i].size() : 0;
    if (size > 0 && !is_printable_ascii(cells[i])) return std::nullopt;
    total += (i > 0 ? 2 : 0) + ascii_cell_size(size, columns[i]);
  }
  return total + 1;
}

// Writes the ASCII row into `data` (room for `ascii_row_size` bytes); returns the bytes used.
std::size_t fill_ascii_row(char* data, const std::vector<std::string>& cells,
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
      std::memcpy(at, cell.data(), cell.size());
      std::memset(at + cell.size(), ' ', column.width - cell.size());
      at += column.width;
    } else if (column.flex) {
      std::memcpy(at, cell.data(), cell.size());
      at += cell.size();
    } else if (column.width > 0) {
      std::memcpy(at, cell.data(), column.width - 1);
      at += column.width - 1;
      std::memcpy(at, kEllipsis.data(), kEllipsis.size());
      at += kEllipsis.size();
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
  if (const std::optional<std::size_t> size = ascii_row_size(cells, columns)) {
    // Straight into the output buffer when it has room, else through `line`.
    if (char* at = out.claim(*size)) {
      out.commit(fill_ascii_row(at, cells, columns));
      return;
    }
    line.resize_and_overwrite(
        *size, [&](char* data, std::size_t) { return fill_ascii_row(data, cells, columns); });
    out.write(line);
    return;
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
