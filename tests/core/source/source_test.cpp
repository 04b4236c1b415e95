/*
 * Checks the file-backed sources that open_path_source returns, either a Source or a SourceError.
 * The tests cover length, name, path, bounded reads and reads that will not wait, and the change
 * that check_change reports after the file is appended to, truncated, retimed or replaced under
 * its path. A FIFO opened by path is expected to come back spooled, with no path, and to grow
 * until complete. Other cases check open failures and their message texts, display_name_of on odd
 * and non-UTF-8 names, and that separate openings draw different generations.
 */
#include "core/source/source.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "support/process.hpp"

namespace kesa {
namespace {

using test::TempDir;

// Reads up to n bytes at offset into a buffer of size n, then shrinks it to the count read_at
// reports. A failed read records a test failure and gives an empty string, because value_or(0)
// resizes to zero.
std::string read_all(const Source& source, std::uint64_t offset, std::size_t n) {
  std::string out(n, '\0');
  auto got = source.read_at(offset, out);
  EXPECT_TRUE(got.has_value());
  out.resize(got.value_or(0));
  return out;
}

// Descriptors of this process that would leak into a child.
int inheritable_fds() {
  int count = 0;
  // Lists this process's descriptors through /proc/self/fd. The directory's own descriptor exists
  // only for this listing, so it is skipped along with 0 to 2.
  DIR* dir = ::opendir("/proc/self/fd");
  const int own = ::dirfd(dir);
  while (dirent* e = ::readdir(dir)) {
    const int fd = std::atoi(e->d_name);
    // The . and .. entries parse as 0 through atoi, so they are dropped by their leading dot
    // before the fd test could matter.
    if (e->d_name[0] == '.' || fd == own || fd <= 2) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    // A descriptor whose flags cannot be read is not counted. Only descriptors without FD_CLOEXEC
    // survive exec into a child.
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ++count;
  }
  ::closedir(dir);
  return count;
}

TEST(FileSource, SnapshotReads) {
  TempDir dir;
  const std::string path = dir.write("app.log", "one\ntwo\n");
  // Taken before opening. An equal count afterwards shows that opening added no descriptor a child
  // could inherit.
  const int before = inheritable_fds();
  auto source = open_path_source(path);
  ASSERT_TRUE(source.has_value()) << source.error().message();
  EXPECT_EQ(inheritable_fds(), before);
  const Source& s = **source;
  // The file has 8 bytes: "one\ntwo\n" is 3+1+3+1.
  EXPECT_EQ(s.len(), 8u);
  EXPECT_TRUE(s.is_complete());
  EXPECT_EQ(s.display_name(), "app.log");
  EXPECT_EQ(s.path(), std::optional<std::filesystem::path>(path));
  EXPECT_EQ(s.error(), std::nullopt);
  EXPECT_EQ(read_all(s, 0, 100), "one\ntwo\n");
  // Offset 4 skips "one\n", and 2 bytes give "tw".
  EXPECT_EQ(read_all(s, 4, 2), "tw");
  EXPECT_EQ(read_all(s, 8, 10), "");   // at len
  EXPECT_EQ(read_all(s, 50, 10), "");  // past len
  // An empty span reads zero bytes and still succeeds.
  EXPECT_EQ(*s.read_at(0, std::span<char>()), 0u);
  // A default-constructed SourceChange means nothing changed since opening.
  EXPECT_EQ(s.check_change(), SourceChange{});
  // Just written, the file is in memory: a read that will not wait reads as read_at does.
  struct Case {
    std::uint64_t offset;
    std::size_t size;
    std::string bytes;
  };
  for (const Case& c : {Case{0, 100, "one\ntwo\n"}, Case{4, 2, "tw"}, Case{8, 10, ""},
                        Case{50, 10, ""}, Case{0, 0, ""}}) {
    SCOPED_TRACE(c.offset);
    std::string buffer(c.size, '?');
    // The result is nested. The outer level must succeed and the inner must hold a byte count,
    // which **got takes. The buffer is prefilled with '?', and only the first count bytes are
    // compared.
    auto got = s.read_at_if_cached(c.offset, std::span<char>(buffer));
    ASSERT_TRUE(got.has_value());
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ(buffer.substr(0, **got), c.bytes);
  }
}

TEST(FileSource, GrowthTruncationAndRewrite) {
  TempDir dir;
  const std::string path = dir.write("app.log", "0123456789\n");
  // Dereferenced without a check, since the file was just written and the open is expected to
  // succeed.
  auto source = *open_path_source(path);

  {  // appended: the snapshot stays, the growth is reported
    FILE* f = std::fopen(path.c_str(), "a");
    std::fputs("more\n", f);
    std::fclose(f);
  }
  // len stays at the 11 bytes seen at opening, though the file now holds 16. Appended bytes are
  // reported by check_change, not added to the snapshot.
  EXPECT_EQ(source->len(), 11u);
  EXPECT_EQ(read_all(*source, 0, 100), "0123456789\n");
  EXPECT_EQ(source->check_change().kind, SourceChange::kGrew);

  // Truncated below the snapshot: reads past the new end fail with the fixed text.
  ASSERT_EQ(::truncate(path.c_str(), 4), 0);
  std::string buffer(11, '\0');
  // Asking for all 11 snapshot bytes now runs past the 4-byte file, so the read fails instead of
  // returning a short count.
  auto failed = source->read_at(0, buffer);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "read error: file was truncated while reading");
  // A read wholly inside the remaining 4 bytes still succeeds.
  EXPECT_EQ(read_all(*source, 0, 4), "0123");  // still usable below the new end
  EXPECT_EQ(source->check_change(), (SourceChange{SourceChange::kChanged, "file was truncated"}));

  // Same size again, another last-write time: modified.
  ASSERT_EQ(::truncate(path.c_str(), 11), 0);
  // Growing back to 11 bytes restores the snapshot length. UTIME_OMIT leaves the access time
  // alone, and the modification time is set to 12345 seconds, so the length alone cannot tell that
  // the file changed.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(source->check_change(), (SourceChange{SourceChange::kChanged, "file was modified"}));
}

TEST(FileSource, ReplacedUnderItsPath) {
  TempDir dir;
  const std::string path = dir.write("app.log", "0123456789\n");
  auto source = *open_path_source(path);
  // Rotation: a bigger file takes the path; the old one is untouched.
  const std::string bigger = dir.write("new.log", "0123456789\nabc\n");
  ASSERT_EQ(std::rename(bigger.c_str(), path.c_str()), 0);
  // A bigger file now under the path is expected as "file was modified", not as kGrew like the
  // append in the test above.
  EXPECT_EQ(source->check_change(), (SourceChange{SourceChange::kChanged, "file was modified"}));
  const std::string smaller = dir.write("small.log", "x\n");
  ASSERT_EQ(std::rename(smaller.c_str(), path.c_str()), 0);
  // A smaller file under the path reads as truncated, just as an in-place truncate does.
  EXPECT_EQ(source->check_change(), (SourceChange{SourceChange::kChanged, "file was truncated"}));
  // Reads still give the 11 bytes of the file that was opened, not of the file now at the path.
  EXPECT_EQ(read_all(*source, 0, 100), "0123456789\n");  // still the original file
}

TEST(OpenPathSource, Failures) {
  TempDir dir;
  auto is_dir = open_path_source(dir.path());
  ASSERT_FALSE(is_dir.has_value());
  // A directory gets its own error kind rather than a generic open failure.
  EXPECT_EQ(is_dir.error().kind, SourceError::Kind::kIsDirectory);
  EXPECT_EQ(is_dir.error().message(), dir.path() + " is a directory");

  const std::string missing = dir.path() + "/missing.log";
  auto absent = open_path_source(missing);
  ASSERT_FALSE(absent.has_value());
  // The message joins the path with the system text for the error.
  EXPECT_EQ(absent.error().message(), "cannot open " + missing + ": No such file or directory");

  // A name with control characters is shown with escapes.
  const std::string hostile = dir.path() + "/a\x1b[2J\n.log";
  // In the message the escape byte appears as \e and the newline as \n, while "[2J" stays literal.
  EXPECT_EQ(open_path_source(hostile).error().message(),
            "cannot open " + dir.path() + "/a\\e[2J\\n.log: No such file or directory");
}

TEST(OpenPathSource, UnreadableFile) {
  // Root ignores mode bits, so the open would succeed and the expected error would never appear.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads files without read permission";
  TempDir dir;
  const std::string locked = dir.write("locked.log", "x\n");
  ::chmod(locked.c_str(), 0);
  // With mode 0 nobody has read permission, so the open fails with the permission-denied text.
  EXPECT_EQ(open_path_source(locked).error().message(),
            "cannot open " + locked + ": Permission denied");
}

TEST(OpenPathSource, FifoIsSpooled) {
  TempDir dir;
  const std::string fifo = dir.path() + "/pipe.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing blocks until a reader opens it, so the writer runs on its own
  // thread while open_path_source opens the read end.
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "a\nb\n", 4), 4);
    ::close(fd);
  });
  auto source = open_path_source(fifo);
  // Joined before the result is asserted, so an early return cannot leave the thread running.
  writer.join();
  ASSERT_TRUE(source.has_value()) << source.error().message();
  const Source& s = **source;
  EXPECT_EQ(s.display_name(), "pipe.log");
  // A FIFO is expected to have no path() to reopen, while display_name still takes the last
  // component.
  EXPECT_EQ(s.path(), std::nullopt);
  while (!s.is_complete()) s.wait_for_growth(s.len(), std::chrono::milliseconds(50));
  // Reached only once is_complete holds, after the writer closed its end; by then all 4 bytes are
  // visible.
  EXPECT_EQ(read_all(s, 0, 10), "a\nb\n");
}

TEST(OpenPathSource, DisplayNames) {
  EXPECT_EQ(display_name_of("a/b.log"), "b.log");
  EXPECT_EQ(display_name_of("b.log"), "b.log");
  // Trailing separators and a trailing "./" are dropped.
  EXPECT_EQ(display_name_of("logs/"), "logs");
  EXPECT_EQ(display_name_of("a/./"), "a");
  EXPECT_EQ(display_name_of("/"), "/");
  // A trailing ".." is not resolved; it is kept with its parent.
  EXPECT_EQ(display_name_of("a/.."), "a/..");
  // The single invalid byte 0xFF becomes one replacement character, which takes three bytes in
  // UTF-8.
  EXPECT_EQ(display_name_of("dir/bad\xFFname"), "bad\xEF\xBF\xBDname");
  // One replacement per maximal ill-formed subpart, as every other lossy text: an overlong
  // lead and its two trailing bytes are three.
  EXPECT_EQ(display_name_of("dir/\xE0\x80\x80.log"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.log");
}

TEST(Generation, TwoOpeningsDiffer) {
  TempDir dir;
  const std::string path = dir.write("app.log", "x\n");
  auto a = *open_path_source(path);
  auto b = *open_path_source(path);
  // Two openings of the same file get different generations, and so do two direct draws.
  EXPECT_NE(a->generation(), b->generation());
  EXPECT_NE(draw_generation(), draw_generation());
}

TEST(SourceError, Texts) {
  // Each SourceError factory puts its fixed prefix and argument first, then the text of the
  // std::error_code.
  EXPECT_EQ(SourceError::open("f", std::make_error_code(std::errc::permission_denied)).message(),
            "cannot open f: Permission denied");
  EXPECT_EQ(SourceError::is_directory("d").message(), "d is a directory");
  EXPECT_EQ(SourceError::read(std::make_error_code(std::errc::io_error)).message(),
            "read error: Input/output error");
  EXPECT_EQ(
      SourceError::create_spool(std::make_error_code(std::errc::no_space_on_device)).message(),
      "cannot create spool file: No space left on device");
}

}  // namespace
}  // namespace kesa
