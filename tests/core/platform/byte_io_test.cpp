#include "core/platform/byte_io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kesa {
namespace {

// A pipe takes at most its capacity per write: a large buffer needs every short write retried.
TEST(ByteIo, WriteAllDeliversEveryByteThroughShortWrites) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string sent(1 << 20, 'x');
  std::string received;
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) received.append(buffer, n);
  });
  EXPECT_TRUE(write_all(fds[1], sent));
  EXPECT_TRUE(write_all_signal_safe(fds[1], "tail"));
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(received, sent + "tail");
}

// Takes, write by write, as many bytes as its script says (a negative entry fails with that
// error number), and everything offered once the script is done.
class ScriptedWriter final : public ByteWriter {
 public:
  explicit ScriptedWriter(std::vector<int> script) : script_(std::move(script)) {}
  std::expected<std::size_t, IoError> write(std::string_view bytes) override {
    std::size_t n = bytes.size();
    if (next_ < script_.size()) {
      const int step = script_[next_++];
      if (step < 0) return std::unexpected(IoError::from_errno(-step));
      n = std::min(n, static_cast<std::size_t>(step));
    }
    taken.append(bytes.substr(0, n));
    return n;
  }
  std::expected<void, IoError> flush() override { return {}; }

  std::string taken;

 private:
  std::vector<int> script_;
  std::size_t next_ = 0;
};

// The whole-buffer loop goes on after short writes, and stops at the first write that takes
// nothing or fails, with what went before it written.
TEST(ByteIo, WriteAllGoesOnAfterShortWritesAndStopsAtAZeroWriteOrAnError) {
  struct Case {
    const char* what;
    std::vector<int> script;
    std::string taken;
    std::optional<IoError::Kind> kind;
    std::string text;
  };
  const Case cases[] = {
      {"short writes", {1, 2, 3}, "abcdefgh", std::nullopt, ""},
      {"a zero write after a short one",
       {3, 0},
       "abc",
       IoError::Kind::kOther,
       "failed to write whole buffer"},
      {"an error after a short one", {2, -EIO}, "ab", IoError::Kind::kOs, "Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedWriter writer(c.script);
    auto written = writer.write_all("abcdefgh");
    EXPECT_EQ(writer.taken, c.taken);
    ASSERT_EQ(written.has_value(), !c.kind.has_value());
    if (c.kind) {
      EXPECT_EQ(written.error().kind, *c.kind);
      EXPECT_EQ(written.error().text, c.text);
    }
  }
}

TEST(ByteIo, PwriteAllWritesAtTheOffsetAndLeavesTheDescriptorsOwn) {
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const int fd = ::fileno(file);
  ASSERT_TRUE(write_all(fd, "0123456789"));
  ASSERT_TRUE(pwrite_all(fd, "ab", 3));
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 10);
  char back[10];
  ASSERT_EQ(::pread(fd, back, sizeof back, 0), 10);
  EXPECT_EQ(std::string(back, 10), "012ab56789");
  std::fclose(file);
}

TEST(ByteIo, FailuresCarryTheSystemsError) {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (const auto& result : {write_all(fd, "x"), pwrite_all(fd, "x", 0)}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, IoError::Kind::kOs);
    EXPECT_EQ(result.error().os_error, EBADF);
    EXPECT_EQ(result.error().text, "Bad file descriptor");
  }
  EXPECT_FALSE(write_all_signal_safe(fd, "x"));
  ::close(fd);
}

}  // namespace
}  // namespace kesa
