// Bytes out to the system: the I/O error that writers fail with, the byte-writer interface that
// copies and exports stream into, a writer over a file descriptor, and the one loop that writes
// a whole buffer (`write_whole`: short writes retried, a write that takes nothing failed; every
// writer of the program goes through it, each with its own single write).
//
// A writer is owned by one caller and used by one thread at a time; nothing here is shared.
// The error texts are the system's own (strerror), or the fixed texts named at each use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kesa {

// Why bytes could not be read or written. Callers branch on `kind` to tell a name that is
// taken (a temporary file, an export target) and a system error (whose number they may name
// again under another path) from the texts of our own.
struct IoError {
  enum class Kind : std::uint8_t {
    kOther,          // a text of our own, e.g. "failed to write whole buffer"
    kAlreadyExists,  // EEXIST from the system, or no free temporary name
    kOs,             // any other error number of the system
  };
  Kind kind = Kind::kOther;
  int os_error = 0;  // errno for kOs and for kAlreadyExists coming from the system, else 0
  std::string text;

  // The system's text for an error number; EEXIST gets the kind kAlreadyExists.
  static IoError from_errno(int error_number);
  static IoError other(std::string text) { return {Kind::kOther, 0, std::move(text)}; }
  // "unexpected end of file": a source that ended before a line it was asked for.
  static IoError unexpected_eof();
  // "failed to write whole buffer" (kOther): a write that took nothing.
  static IoError write_zero();

  const std::string& message() const { return text; }
  bool operator==(const IoError&) const = default;
};

// Where copies and exports put their bytes: a file, a memory buffer, a download body.
class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  // Writes some leading part of `bytes` (possibly all) and answers how many were taken.
  virtual std::expected<std::size_t, IoError> write(std::string_view bytes) = 0;
  virtual std::expected<void, IoError> flush() = 0;

  // Writes every byte through `write`, failing when a write takes nothing.
  std::expected<void, IoError> write_all(std::string_view bytes);
};

// Unbuffered writes to a descriptor that the caller owns (the export driver buffers).
class FdWriter final : public ByteWriter {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  std::expected<std::size_t, IoError> write(std::string_view bytes) override;
  std::expected<void, IoError> flush() override { return {}; }

 private:
  int fd_;
};

// The loop behind every whole-buffer write. `write_some(rest)` writes a leading part of `rest`,
// the bytes not written yet, and answers how many it took or the error to fail with; a write
// that takes nothing fails with `zero()`. Retrying an interrupted or full write, and what its
// error is, belong to the step. The loop itself neither allocates nor throws: with a step and a
// `zero` that do neither, it serves a signal handler.
template <class WriteSome, class Zero>
auto write_whole(std::string_view bytes, WriteSome&& write_some, Zero&& zero)
    -> std::expected<void,
                     typename std::invoke_result_t<WriteSome&, std::string_view>::error_type> {
  while (!bytes.empty()) {
    auto written = write_some(bytes);
    if (!written) return std::unexpected(std::move(written).error());
    if (*written == 0) return std::unexpected(zero());
    bytes.remove_prefix(*written);
  }
  return {};
}

// One write(2) of `bytes` to `fd`, or pwrite(2) at `offset` when there is one, repeated while
// interrupted (EINTR): how many bytes it took, or the error number. Nothing but the system call,
// so safe in a signal handler.
std::expected<std::size_t, int> write_once(
    int fd, std::string_view bytes, std::optional<std::uint64_t> offset = std::nullopt) noexcept;

// Writes every byte of `bytes` to `fd`, retrying short writes and EINTR. A write that takes
// nothing fails with "failed to write whole buffer".
std::expected<void, IoError> write_all(int fd, std::string_view bytes);
// The same at `offset` of `fd` (pwrite), leaving the descriptor's own offset alone.
std::expected<void, IoError> pwrite_all(int fd, std::string_view bytes, std::uint64_t offset);
// The loop alone, for signal handlers and the terminate handler: no allocation, nothing but
// write(2). Answers whether every byte was written.
bool write_all_signal_safe(int fd, std::string_view bytes) noexcept;

}  // namespace kesa
