// The buffered output writer and the writing of one plain table line.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "core/platform/byte_io.hpp"
#include "core/platform/simd_lanes.hpp"
#include "core/text/display.hpp"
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
// Sanitising makes a text at most four times longer (a control byte becomes "\x07").
constexpr std::size_t kMostEscapedPerByte = 4;

// Copies `cell` to `at` and tells whether every byte is printable ASCII; the bytes written are
// unspecified when not. Blocks of 16 bytes, a short cell as two overlapping words; writes at
// most kBlockSlack bytes past the cell.
bool copy_printable(char* at, std::string_view cell) {
  const char* from = cell.data();
  const std::size_t n = cell.size();
  if (n >= 16) {
    using Bytes = simd::sse2::Bytes;
    const Bytes below = Bytes::splat(0x20);
    const Bytes del = Bytes::splat(0x7F);
    // A signed compare: bytes at or above 0x80 are below 0x20 too.
    auto block = [&](std::size_t i) {
      const Bytes v = Bytes::load(from + i);
      v.store(at + i);
      return (v.lt(below) | v.eq(del)).bits() == 0;
    };
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
      if (!block(i)) return false;
    }
    // The last bytes as one block that overlaps the one before.
    return i == n || block(n - 16);
  }
  if (n >= 8) {
    std::uint64_t head;
    std::uint64_t tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + n - 8, 8);
    std::memcpy(at, &head, 8);
    std::memcpy(at + n - 8, &tail, 8);
    return printable_ascii_word(head) && printable_ascii_word(tail);
  }
  if (n >= 4) {
    std::uint32_t head;
    std::uint32_t tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    std::memcpy(at, &head, 4);
    std::memcpy(at + n - 4, &tail, 4);
    return printable_ascii_word(head | (std::uint64_t{tail} << 32));
  }
  if (n == 0) return true;
  // One to three bytes: the first, the middle and the last cover them; spaces fill the word.
  const auto first = static_cast<unsigned char>(from[0]);
  const auto middle = static_cast<unsigned char>(from[n / 2]);
  const auto last = static_cast<unsigned char>(from[n - 1]);
  at[0] = from[0];
  at[n / 2] = from[n / 2];
  at[n - 1] = from[n - 1];
  return printable_ascii_word(first | (std::uint64_t{middle} << 8) | (std::uint64_t{last} << 16) |
                              0x2020202020000000ull);
}

// `count` spaces at `at`, in blocks (writing at most kBlockSlack bytes past them).
void fill_spaces(char* at, std::size_t count) {
  using Bytes = simd::sse2::Bytes;
  const Bytes spaces = Bytes::splat(' ');
  for (std::size_t i = 0; i < count; i += Bytes::kWidth) spaces.store(at + i);
}

// Room that `fill_row` may use for the row: every cell sanitised at its longest, padded or cut,
// separators, the LF and the slack of the block copies.
std::size_t row_room(const std::vector<std::string>& cells, const std::vector<Column>& columns) {
  std::size_t total = 1 + kBlockSlack;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::size_t size = i < cells.size() ? cells[i].size() : 0;
    total += 2 + kMostEscapedPerByte * size + columns[i].width + kEllipsis.size();
  }
  return total;
}

// Where a written cell ends: after its padding, and after its text (before the padding).
struct CellEnd {
  char* end;
  char* text_end;
};

// A printable-ASCII cell of `size` bytes already at `at`, one column per byte: padded to its
// width, a flex cell whole, any other cut to width - 1 and "…".
CellEnd place_ascii(char* at, std::size_t size, const Column& column) {
  if (size <= column.width) {
    fill_spaces(at + size, column.width - size);
    return {at + column.width, at + size};
  }
  if (column.flex) return {at + size, at + size};
  if (column.width == 0) return {at, at};
  char* text_end = at + column.width - 1;
  std::memcpy(text_end, kEllipsis.data(), kEllipsis.size());
  text_end += kEllipsis.size();
  return {text_end, text_end};
}

// Sanitised text of `size` bytes already at `at`, measured by display width as `fit` tells: a
// flex cell whole and padded, any other (width above 0) fitted with "…" and padded.
CellEnd place_unicode(char* at, std::size_t size, const ColumnFit& fit, const Column& column) {
  if (fit.fits) {
    char* text_end = at + size;
    fill_spaces(text_end, column.width - fit.width);
    return {text_end + (column.width - fit.width), text_end};
  }
  if (column.flex) return {at + size, at + size};
  char* text_end = at + fit.cut;
  std::memcpy(text_end, kEllipsis.data(), kEllipsis.size());
  text_end += kEllipsis.size();
  const std::size_t pad = column.width - fit.cut_width - 1;
  fill_spaces(text_end, pad);
  return {text_end + pad, text_end};
}

// One cell written at `at`. The common cell, printable ASCII, is checked while it is copied; any
// other is sanitised and, unless that leaves printable ASCII, measured by display width
// (`unicode` is then set): a flex cell whole and padded, any other fitted with "…" and padded.
CellEnd put_cell(char* at, std::string_view raw, const Column& column, bool& unicode) {
  if (copy_printable(at, raw)) return place_ascii(at, raw.size(), column);
  // The common other cell is already clean (row cells come sanitised): measured in the walk
  // that proves it.
  if (!column.flex && column.width == 0) return {at, at};
  if (const std::optional<ColumnFit> fit = fit_clean_columns(raw, column.width)) {
    std::memcpy(at, raw.data(), raw.size());
    unicode = true;
    return place_unicode(at, raw.size(), *fit, column);
  }
  const CowText text = sanitize_text(raw);
  const std::string_view shown = text;
  std::memcpy(at, shown.data(), shown.size());
  // A borrowed text is the cell itself, which is not printable ASCII.
  if (!text.borrowed() && is_printable_ascii(shown)) return place_ascii(at, shown.size(), column);
  unicode = true;
  return place_unicode(at, shown.size(), fit_columns(shown, column.width), column);
}

// The row written into `data` (room for `row_room` bytes): cells joined by two spaces, trailing
// White_Space dropped, then LF. The bytes used.
std::size_t fill_row(char* data, const std::vector<std::string>& cells,
                     const std::vector<Column>& columns) {
  char* at = data;
  // Everything after the last cell's text is padding and separators, all spaces.
  char* text_end = data;
  bool unicode = false;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) {
      at[0] = ' ';
      at[1] = ' ';
      at += 2;
    }
    const CellEnd cell =
        put_cell(at, i < cells.size() ? std::string_view(cells[i]) : std::string_view(), columns[i],
                 unicode);
    // A cell with no text leaves only spaces behind it.
    if (cell.text_end != at) text_end = cell.text_end;
    at = cell.end;
  }
  at = text_end;
  if (unicode) {
    at = data + without_trailing_space(std::string_view(data, static_cast<std::size_t>(at - data)));
  } else {
    // Printable ASCII holds no White_Space but the space itself; the ellipsis is none.
    while (at > data && at[-1] == ' ') --at;
  }
  *at++ = '\n';
  return static_cast<std::size_t>(at - data);
}

}  // namespace

void write_plain_row(PlainWriter& out, const std::vector<std::string>& cells,
                     const std::vector<Column>& columns) {
  // Straight into the output buffer when it has room, else through `line`, reused between rows.
  const std::size_t room = row_room(cells, columns);
  if (char* at = out.claim(room)) {
    out.commit(fill_row(at, cells, columns));
    return;
  }
  thread_local std::string line;
  line.resize_and_overwrite(
      room, [&](char* data, std::size_t) { return fill_row(data, cells, columns); });
  out.write(line);
  // A row far longer than most gives its storage back.
  if (line.capacity() > kPlainWriteBuffer * 4) line = std::string();
}

}  // namespace kesa::cli
