#include "core/platform/byte_io.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kesa {

IoError IoError::from_errno(int error_number) {
  char buffer[256];
  // The GNU strerror_r answers a pointer that may or may not be the buffer.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  IoErrorKind kind = error_number == EEXIST ? IoErrorKind::kAlreadyExists : IoErrorKind::kOs;
  return {kind, error_number, text};
}

IoError IoError::unexpected_eof() {
  return {IoErrorKind::kUnexpectedEof, 0, "unexpected end of file"};
}

std::expected<void, IoError> ByteWriter::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    auto written = write(bytes);
    if (!written) return std::unexpected(std::move(written.error()));
    if (*written == 0)
      return std::unexpected(IoError{IoErrorKind::kWriteZero, 0, "failed to write whole buffer"});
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

}  // namespace kesa
