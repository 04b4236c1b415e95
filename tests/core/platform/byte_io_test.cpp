#include "core/platform/byte_io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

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
