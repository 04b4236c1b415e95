/*
 * Turns system write errors into IoError values and builds every whole-buffer write on write_once
 * and write_whole. FdWriter and write_all go through the virtual write. pwrite_all moves its own
 * offset forward after each step. The signal-safe form keeps raw error numbers, with 0 as the
 * error for a write that takes nothing.
 */
#include "core/platform/byte_io.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kesa {

namespace {

// Converts write_once's raw errno into an IoError carrying the system's text; a byte count passes
// through unchanged.
std::expected<std::size_t, IoError> as_io_error(std::expected<std::size_t, int> written) {
  if (!written) return std::unexpected(IoError::from_errno(written.error()));
  return *written;
}

}  // namespace

IoError IoError::from_errno(int error_number) {
  char buffer[256];
  // The GNU strerror_r answers a pointer that may or may not be the buffer.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  // EEXIST is singled out so callers can tell a taken name from other system errors.
  IoError::Kind kind = error_number == EEXIST ? IoError::Kind::kAlreadyExists : IoError::Kind::kOs;
  return {kind, error_number, text};
}

IoError IoError::unexpected_eof() { return {IoError::Kind::kOther, 0, "unexpected end of file"}; }

IoError IoError::write_zero() { return {IoError::Kind::kOther, 0, "failed to write whole buffer"}; }

std::expected<std::size_t, int> write_once(int fd, std::string_view bytes,
                                           std::optional<std::uint64_t> offset) noexcept {
  for (;;) {
    const ssize_t n = offset ? ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(*offset))
                             : ::write(fd, bytes.data(), bytes.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    // Only EINTR repeats the call; a short write returns its count, and the caller's loop submits
    // the rest.
    if (errno != EINTR) return std::unexpected(errno);
  }
}

std::expected<void, IoError> ByteWriter::write_all(std::string_view bytes) {
  return write_whole(
      bytes, [this](std::string_view rest) { return write(rest); }, IoError::write_zero);
}

std::expected<std::size_t, IoError> FdWriter::write(std::string_view bytes) {
  return as_io_error(write_once(fd_, bytes));
}

std::expected<void, IoError> write_all(int fd, std::string_view bytes) {
  return FdWriter(fd).write_all(bytes);
}

std::expected<void, IoError> pwrite_all(int fd, std::string_view bytes, std::uint64_t offset) {
  // The offset is captured by reference and moved forward by each partial write, so the next
  // pwrite continues where the last ended: 10 bytes at 100 taking 4 retries the last 6 at 104.
  auto write_at = [fd, &offset](std::string_view rest) {
    auto written = as_io_error(write_once(fd, rest, offset));
    if (written) offset += *written;
    return written;
  };
  return write_whole(bytes, write_at, IoError::write_zero);
}

bool write_all_signal_safe(int fd, std::string_view bytes) noexcept {
  auto write_some = [fd](std::string_view rest) noexcept { return write_once(fd, rest); };
  // Errors stay plain int error numbers, and a zero write fails with 0, so nothing allocates.
  return write_whole(bytes, write_some, []() noexcept { return 0; }).has_value();
}

}  // namespace kesa
