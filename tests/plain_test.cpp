/*
 * Checks two parts of plain output. The first test runs `run_plain` on a missing file, a
 * directory, a view whose search pattern is refused, and an output descriptor on /dev/full, and
 * checks each failure's kind and message. The second writes single rows with `write_plain_row` and
 * compares the file with the exact expected line. Each row is written once through a 64 KiB buffer
 * and once through an 8-byte one.
 */
#include "plain.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/platform/unique_fd.hpp"
#include "support/process.hpp"

namespace kesa::cli {
namespace {

// Each failure of plain output keeps what failed, while the text users see stays a read error.
TEST(PlainErrorTest, ReadingAViewAndWritingFailAsWhatTheyAre) {
  test::TempDir dir;
  const std::string log = dir.write("app.jsonl", "{\"level\":\"warn\",\"msg\":\"slow\"}\n");
  std::string huge;
  // Each "é" is two bytes in UTF-8, so the pattern is 800000 bytes; the view case expects its
  // compile to be refused with the size-limit message below.
  for (int i = 0; i < 400000; ++i) huge += "é";
  const ViewSpec refused{{}, {}, SearchSpec{SearchScope::full_raw(), huge, false}, false};
  // Every write to /dev/full fails with ENOSPC, which drives the write case; /dev/null takes the
  // output of the other cases, so only the source or the view can fail there.
  UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  // Stops the test here so no case runs with a descriptor of -1.
  ASSERT_TRUE(full && null);
  struct Case {
    std::string path;
    const ViewSpec* view;
    int out_fd;
    PlainError::Kind kind;
    std::string text;
  };
  // Default view for every case whose failure lies outside the view.
  const ViewSpec all;
  const std::vector<Case> cases = {
      {dir.path() + "/missing.jsonl", &all, null.get(), PlainError::Kind::kSource,
       "cannot open " + dir.path() + "/missing.jsonl: No such file or directory"},
      {dir.path(), &all, null.get(), PlainError::Kind::kSource, dir.path() + " is a directory"},
      {log, &refused, null.get(), PlainError::Kind::kView,
       "read error: Compiled regex exceeds size limit of 10485760 bytes."},
      {log, &all, full.get(), PlainError::Kind::kWrite, "read error: No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto done = run_plain(std::filesystem::path(c.path), TimeFormat::default_format(), *c.view,
                          std::nullopt, PlainFormat::kTable, c.out_fd);
    // ASSERT rather than EXPECT: the two checks below read `error()`, which only a failed result
    // has.
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().kind, c.kind);
    EXPECT_EQ(done.error().message(), c.text);
  }
}

// One table line per row of cells: each cell padded to its column's width, a flex cell whole, any
// other cut to width - 1 columns and "…", two spaces between cells, trailing white space
// dropped. Printable ASCII takes the block-copy path; anything else (a control, DEL, non-ASCII,
// invalid UTF-8, wherever it lies in the cell) the sanitising one. Each row is written through a
// buffer with room and through one too small for it.
TEST(PlainRowTest, CellsArePaddedCutOrKeptWhole) {
  // Builds a Column with only width and flex set; every other field keeps its default.
  auto column = [](std::uint64_t width, bool flex = false) {
    Column c;
    c.width = width;
    c.flex = flex;
    return c;
  };
  // Lengths 16, 17 and 33 put a cell exactly on one 16-byte block, one byte past it, and past two,
  // matching the case names below.
  const std::string a16(16, 'a');
  const std::string a17(17, 'a');
  const std::string a33(33, 'a');
  struct Case {
    std::string name;
    std::vector<std::string> cells;
    std::vector<Column> columns;
    std::string line;
  };
  // Worked cuts: a width of 10 keeps 9 columns of text plus "…". "漢字漢字" at width 5 keeps 漢字 (4
  // columns) plus "…"; at width 4 a second wide character would not fit beside "…", so it keeps 漢
  // plus "…" (3 columns) and pads one space. In "invalid UTF-8 past a block", 20 'a' plus U+FFFD
  // make 21 columns, padded by 9 spaces to 30.
  const std::vector<Case> cases = {
      {"padded, trailing spaces dropped", {"abc", "de"}, {column(5), column(3)}, "abc    de\n"},
      {"a block exactly", {a16, "x"}, {column(16), column(1)}, a16 + "  x\n"},
      {"a block and a byte, padded", {a17, "x"}, {column(20), column(1)}, a17 + "     x\n"},
      {"flex kept whole", {a33, "x"}, {column(10, true), column(1)}, a33 + "  x\n"},
      {"cut with an ellipsis",
       {a33, "x"},
       {column(10), column(1)},
       std::string(9, 'a') + "\u2026  x\n"},
      {"zero width", {"abc", "x"}, {column(0), column(1)}, "  x\n"},
      {"fewer cells than columns", {"abc"}, {column(4), column(2)}, "abc\n"},
      {"flex cell's own trailing spaces", {"x", "ab  "}, {column(1), column(2, true)}, "x  ab\n"},
      {"control in the first block", {"a\tb", "x"}, {column(6), column(1)}, "a\\tb    x\n"},
      {"DEL in the overlapping last block",
       {std::string(35, 'a') + "\x7f" + "bcd", "x"},
       {column(45), column(1)},
       std::string(35, 'a') + "\\x7fbcd     x\n"},
      {"non-ASCII padded by columns",
       {"\xc3\xa9t\xc3\xa9", "x"},
       {column(5), column(1)},
       "\xc3\xa9t\xc3\xa9    x\n"},
      {"invalid UTF-8 past a block",
       {std::string(20, 'a') + "\xff", "x"},
       {column(30), column(1)},
       std::string(20, 'a') + "\xef\xbf\xbd" + std::string(9, ' ') + "  x\n"},
      {"control beyond the cut",
       {std::string(12, 'a') + "\x01", "x"},
       {column(5), column(1)},
       "aaaa\u2026  x\n"},
      // Short cells are checked as overlapping words: a bad byte in each place of each size.
      {"control in the middle of three bytes",
       {"a\x01"
        "b",
        "x"},
       {column(6), column(1)},
       "a\\x01b  x\n"},
      {"DEL in the middle of five bytes",
       {"ab\x7f"
        "cd",
        "x"},
       {column(8), column(1)},
       "ab\\x7fcd  x\n"},
      {"non-ASCII last of nine bytes",
       {"abcdefgh\xc3\xa9", "x"},
       {column(9), column(1)},
       "abcdefgh\xc3\xa9  x\n"},
      {"one non-ASCII cell among ASCII ones",
       {"abc", "\xc3\xa9", "def"},
       {column(4), column(3), column(3)},
       "abc   \xc3\xa9    def\n"},
      {"wide characters cut", {"漢字漢字", "x"}, {column(5), column(1)}, "漢字\u2026  x\n"},
      {"wide characters cut before a wide one",
       {"漢字漢字", "x"},
       {column(4), column(1)},
       "漢\u2026   x\n"},
      {"non-ASCII flex cell padded by columns",
       {"\xc3\xa9", "x"},
       {column(3, true), column(1)},
       "\xc3\xa9    x\n"},
      {"zero-width text in a zero-width column", {"\u0301", "x"}, {column(0), column(1)}, "  x\n"},
      {"escapes that leave printable ASCII, cut",
       {"\x1b[1m", "x"},
       {column(3), column(1)},
       "\\e\u2026  x\n"},
      {"trailing Unicode space before empty cells",
       {"a", "x\u3000", "", ""},
       {column(1), column(4), column(3), column(2)},
       "a  x\n"},
      {"trailing spaces of a cell before empty cells",
       {"ab  ", "", ""},
       {column(4), column(2), column(2)},
       "ab\n"},
  };
  test::TempDir dir;
  // 64 KiB holds any row here whole; 8 bytes is shorter than most expected lines, so a row must
  // pass through the writer in pieces, and both capacities have to give the same file.
  for (const std::size_t capacity : {std::size_t{64 * 1024}, std::size_t{8}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + " through a buffer of " + std::to_string(capacity));
      // Rewrites row.txt as empty for every case; with O_TRUNC below the file holds only this
      // case's row.
      const std::string path = dir.write("row.txt", "");
      {
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
        ASSERT_TRUE(fd);
        PlainWriter out(fd.get(), capacity);
        write_plain_row(out, c.cells, c.columns);
        // Flushes before checking `error()`, so a write that fails during the flush is caught too;
        // the closing brace then closes the descriptor before the file is read back.
        out.flush();
        ASSERT_FALSE(out.error());
      }
      EXPECT_EQ(test::read_file(path), c.line);
    }
  }
}

}  // namespace
}  // namespace kesa::cli
