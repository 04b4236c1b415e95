/*
 * Checks SpoolSource, which copies a ByteStream into an unlinked spool file and shows the copy as
 * a Source. PipeSpool feeds it through a pipe, and ScriptedStream feeds it scripted chunks and
 * errors. While input is open, len() stops after the last LF, and progress().spooled counts every
 * byte received. A clean end makes the trailing partial line visible and sets is_complete. Readers
 * poll with wait_for_growth, which should wake for a new line and return at once once input has
 * ended or the asked length is already passed.
 */
#include "core/source/spool.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <string>
#include <thread>
#include <variant>

#include "core/pipe_spool.hpp"
#include "support/process.hpp"

namespace kesa {
namespace {

using namespace std::chrono_literals;
using test::PipeSpool;
using test::TempDir;

std::string read_all(const Source& source) {
  // The buffer is 16 bytes longer than len(), so the read is bounded by the source and not by the
  // buffer.
  std::string out(source.len() + 16, '\0');
  auto got = source.read_at(0, out);
  EXPECT_TRUE(got.has_value());
  out.resize(got.value_or(0));
  return out;
}

void wait_complete(const Source& source) {
  // Polls in 100 ms steps up to a 10 s deadline, so a stuck spool fails the assertion instead of
  // hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!source.is_complete() && std::chrono::steady_clock::now() < deadline) {
    source.wait_for_growth(source.len(), 100ms);
  }
  ASSERT_TRUE(source.is_complete());
}

void wait_len(const Source& source, std::uint64_t len) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The exact ASSERT_EQ afterwards also catches a length that overshoots the target.
  while (source.len() < len && std::chrono::steady_clock::now() < deadline) {
    source.wait_for_growth(source.len(), 100ms);
  }
  ASSERT_EQ(source.len(), len);
}

int entries_in(const std::string& dir) {
  // Counts only entries that do not start with '.', which skips . and .. as well as hidden files.
  int n = 0;
  DIR* d = ::opendir(dir.c_str());
  while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
  ::closedir(d);
  return n;
}

TEST(Spool, OnlyCompleteLinesWhileGrowing) {
  PipeSpool spool;
  const Source& s = *spool.source;
  EXPECT_EQ(s.display_name(), "<stdin>");
  EXPECT_EQ(s.path(), std::nullopt);
  EXPECT_FALSE(s.is_complete());
  spool.write("first\nsec");
  // Only "first\n" (6 bytes) ends with an LF, so "sec" is held back.
  wait_len(s, 6);
  EXPECT_EQ(read_all(s), "first\n");
  // Bytes between `visible` and `spooled` are not readable yet.
  char c = 0;
  // Offset 7 falls inside the 3 bytes of "sec", which are spooled but not visible. The read
  // returns 0 bytes, not an error.
  EXPECT_EQ(*s.read_at(7, std::span<char>(&c, 1)), 0u);
  // 9 = 6 visible bytes + 3 bytes of "sec".
  EXPECT_EQ(spool.source->progress().spooled, 9u);

  // A writer thread finishes the line later; wait_for_growth wakes up for it.
  std::thread writer([&] {
    std::this_thread::sleep_for(20ms);
    spool.write("ond\nlast");
  });
  const auto t0 = std::chrono::steady_clock::now();
  // Waiting for more than 6 bytes returns once "ond\n" completes a line, well before the 5 s
  // limit.
  s.wait_for_growth(6, 5s);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);
  writer.join();
  // 13 is the length of "first\nsecond\n". "last" stays hidden while the pipe is open.
  wait_len(s, 13);
  EXPECT_FALSE(s.is_complete());
  spool.write_end.reset();  // clean end: the unterminated last line becomes visible
  wait_complete(s);
  EXPECT_EQ(read_all(s), "first\nsecond\nlast");
  EXPECT_EQ(s.error(), std::nullopt);
  const auto t1 = std::chrono::steady_clock::now();
  s.wait_for_growth(100, 5s);  // ended: returns at once
  s.wait_for_growth(0, 5s);    // below visible: at once
  // Both calls together must take under 1 s, so neither waited out its 5 s.
  EXPECT_LT(std::chrono::steady_clock::now() - t1, 1s);
}

TEST(Spool, EmptyInputAndInputWithoutLf) {
  PipeSpool empty;
  // Closing the write end with nothing written should complete the source at length 0 and with no
  // error.
  empty.write_end.reset();
  wait_complete(*empty.source);
  EXPECT_EQ(empty.source->len(), 0u);
  EXPECT_EQ(empty.source->error(), std::nullopt);

  PipeSpool no_lf;
  no_lf.write("abc");
  const auto t0 = std::chrono::steady_clock::now();
  no_lf.source->wait_for_growth(0, 50ms);  // times out: nothing complete yet
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 40ms);
  EXPECT_EQ(no_lf.source->len(), 0u);
  no_lf.write_end.reset();
  wait_complete(*no_lf.source);
  // At the end, the 3 bytes without an LF become visible.
  EXPECT_EQ(read_all(*no_lf.source), "abc");
}

// Hands out scripted chunks and errors, then the end of the input.
class ScriptedStream final : public ByteStream {
 public:
  using Step = std::variant<std::string, std::errc>;
  // Steps are consumed front to back, one per read call.
  explicit ScriptedStream(std::deque<Step> steps) : steps_(std::move(steps)) {}
  std::expected<std::size_t, std::error_code> read(std::span<char> buffer) override {
    // An empty queue returns 0; the spool is expected to take that as the end of input.
    if (steps_.empty()) return 0;
    Step step = std::move(steps_.front());
    steps_.pop_front();
    // An errc step becomes a failed read carrying that error code.
    if (auto* e = std::get_if<std::errc>(&step)) return std::unexpected(std::make_error_code(*e));
    auto& s = std::get<std::string>(step);
    // The chunk must fit the buffer the spool offers. It is copied to the buffer's front and its
    // size returned.
    EXPECT_LE(s.size(), buffer.size());
    std::copy(s.begin(), s.end(), buffer.begin());
    return s.size();
  }

 private:
  std::deque<Step> steps_;
};

std::shared_ptr<SpoolSource> scripted(std::deque<ScriptedStream::Step> steps) {
  // Starts a spool named "x". The dereference assumes the spool file can be created.
  return *SpoolSource::start(std::make_unique<ScriptedStream>(std::move(steps)), "x");
}

TEST(Spool, InputErrorKeepsCompleteLines) {
  // Interrupted reads are retried; chunk boundaries inside a line are stitched together.
  auto s = scripted({"a\nb", std::errc::interrupted, "c\nd", std::errc::io_error, "never\n"});
  wait_complete(*s);
  EXPECT_EQ(s->error(), std::optional<std::string>("input read error: Input/output error"));
  EXPECT_EQ(read_all(*s), "a\nbc\n");  // "d" never becomes visible
  // spooled counts all 6 bytes received, including the "d" that never becomes visible.
  EXPECT_EQ(s->progress().spooled, 6u);
}

TEST(Spool, ChunkBoundaryInsideLine) {
  // The line "yyyyy\n" spans three chunks. The unterminated "z" becomes visible when the script
  // runs out.
  auto s = scripted({"x\nyy", "yy", "y\nz"});
  wait_complete(*s);
  EXPECT_EQ(read_all(*s), "x\nyyyyy\nz");
  EXPECT_EQ(s->error(), std::nullopt);
}

TEST(Spool, NothingLeftOnDisk) {
  TempDir dir;
  for (bool tmpfile : {true, false}) {
    // Both creation modes must give a file with no link and mode 0600 that is close-on-exec yet
    // still writable through its descriptor.
    auto fd = create_spool_file(dir.path(), tmpfile);
    ASSERT_TRUE(fd.has_value()) << fd.error().message();
    EXPECT_EQ(entries_in(dir.path()), 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd->get(), &st), 0);
    EXPECT_EQ(st.st_nlink, 0u);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(::pwrite(fd->get(), "ab", 2, 0), 2);
  }
  // A whole spool: its file is never visible in the directory, so no exit path can leave it.
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", dir.path().c_str(), 1);
  auto s = scripted({"a\n"});
  if (old)
    ::setenv("TMPDIR", saved.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  wait_complete(*s);
  EXPECT_EQ(read_all(*s), "a\n");
  // After the spool completes, the directory is still empty.
  EXPECT_EQ(entries_in(dir.path()), 0);
}

TEST(Spool, CannotCreateSpoolFile) {
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", "/nonexistent/kesa-test", 1);
  auto s =
      SpoolSource::start(std::make_unique<ScriptedStream>(std::deque<ScriptedStream::Step>{}), "x");
  if (old)
    ::setenv("TMPDIR", saved.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  ASSERT_FALSE(s.has_value());
  // The missing directory's error text appears after the create_spool prefix.
  EXPECT_EQ(s.error().message(), "cannot create spool file: No such file or directory");
}

}  // namespace
}  // namespace kesa
