#include "core/platform/byte_io.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kesa {

namespace {

IoError write_zero() { return {IoError::Kind::kOther, 0, "failed to write whole buffer"}; }

}  // namespace

IoError IoError::from_errno(int error_number) {
  char buffer[256];
  // The GNU strerror_r answers a pointer that may or may not be the buffer.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  IoError::Kind kind = error_number == EEXIST ? IoError::Kind::kAlreadyExists : IoError::Kind::kOs;
  return {kind, error_number, text};
}

IoError IoError::unexpected_eof() { return {IoError::Kind::kOther, 0, "unexpected end of file"}; }

std::expected<void, IoError> ByteWriter::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    auto written = write(bytes);
    if (!written) return std::unexpected(std::move(written.error()));
    if (*written == 0) return std::unexpected(write_zero());
    bytes.remove_prefix(*written);
  }
  return {};
}

std::expected<std::size_t, IoError> FdWriter::write(std::string_view bytes) {
  for (;;) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(IoError::from_errno(errno));
  }
}

std::expected<void, IoError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(IoError::from_errno(errno));
    if (n == 0) return std::unexpected(write_zero());
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, IoError> pwrite_all(int fd, std::string_view bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(IoError::from_errno(errno));
    if (n == 0) return std::unexpected(write_zero());
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

bool write_all_signal_safe(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace kesa
