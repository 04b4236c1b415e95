// Fuzz target: a plain table line (write_plain_row). The line of any row of cells is the one that
// the general rule gives: each cell sanitised, then padded to its column's width, a flex cell
// whole (padded by display width), any other cut to its width (printable ASCII one column per
// byte with "…", other text fitted by display width); two spaces between cells; the line's
// trailing White_Space dropped. The block-copy path for printable-ASCII rows must write
// exactly that, through an output buffer with room and through one too small for the row.
//
// Input: a byte of column count (1 to 6), then per column a byte of width (0 to 63) with the
// flex flag in bit 6, then cells as a length byte and that many bytes, until the input ends.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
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

std::string general_row(const std::vector<std::string>& cells, const std::vector<Column>& columns) {
  std::string line;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) line += "  ";
    const std::string_view raw = i < cells.size() ? std::string_view(cells[i]) : std::string_view();
    const Column& column = columns[i];
    const kesa::CowText text = kesa::sanitize_text(raw);
    const std::string_view shown = text;
    if (kesa::is_printable_ascii(shown)) {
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
      const std::uint64_t width = kesa::display_width(shown);
      if (width < column.width) line.append(column.width - width, ' ');
    } else {
      line += kesa::fit_to_width(shown, column.width);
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
  const std::string want = general_row(cells, columns);
  if (written_row(cells, columns, 64 * 1024) != want) {
    fail("row through a buffer with room", want, written_row(cells, columns, 64 * 1024));
  }
  if (written_row(cells, columns, 16) != want) {
    fail("row through a small buffer", want, written_row(cells, columns, 16));
  }
  return 0;
}
