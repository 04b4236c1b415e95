// Plain output: the noninteractive mode. Reads FILE or standard input once, front to
// back, as a stream (no spool, no index, no thread), applies the --level view and writes
// to standard output either the input lines themselves (jsonl) or an aligned text table
// without colours or escape sequences (table).
//
// Memory stays bounded whatever the input size: the 1 MiB read buffer, the 64 KiB write
// buffer, one line of at most 8 MiB and, for a table, the sample that chooses its
// columns. Everything runs on the calling thread; the caller
// owns the output descriptor and must not write to it concurrently.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "cli.hpp"
#include "core/platform/large_blocks.hpp"
#include "core/source/source.hpp"
#include "core/table/columns.hpp"
#include "core/time/timefmt.hpp"
#include "core/view/view.hpp"

namespace kesa::cli {

// The read buffer, a large block (core/platform/large_blocks.hpp).
inline constexpr std::size_t kPlainReadBuffer = kLargeBlockBytes;
inline constexpr std::size_t kPlainWriteBuffer = 64 * 1024;

// The write buffer in front of the output descriptor. The first failed write is kept
// and every later write is dropped, so callers test `error()` once per line at most.
class PlainWriter {
 public:
  explicit PlainWriter(int fd, std::size_t capacity = kPlainWriteBuffer);
  PlainWriter(const PlainWriter&) = delete;
  PlainWriter& operator=(const PlainWriter&) = delete;

  void write(std::string_view bytes);
  void put(char c);
  // Room for `size` bytes at the end of the buffer (what is buffered is written out first when
  // they do not fit), to be filled by the caller and kept with `commit`; nullptr after a write
  // failure or when `size` is more than the buffer holds.
  char* claim(std::size_t size);
  // Keeps the first `used` bytes of the last claim.
  void commit(std::size_t used);
  // Writes out what is buffered.
  void flush();
  const std::error_code& error() const { return error_; }

 private:
  void write_direct(std::string_view bytes);

  std::string_view buffered() const { return {buffer_.get(), size_}; }

  int fd_;
  std::unique_ptr<char[]> buffer_;
  std::size_t size_ = 0;
  std::size_t capacity_;
  std::error_code error_;
};

// Why plain output failed: opening, sampling or reading the input (the source's own text),
// a start view that does not compile, or writing standard output. A view error and a write
// error read as read errors do ("read error: {}"), as they always have.
struct PlainError {
  enum class Kind : std::uint8_t { kSource, kView, kWrite };
  Kind kind = Kind::kSource;
  std::string text;

  static PlainError of_source(SourceError error) { return {Kind::kSource, std::move(error.text)}; }
  static PlainError of_view(const ViewError& error) {
    return {Kind::kView, SourceError::read(error.message()).text};
  }
  static PlainError of_write(const std::error_code& ec) {
    return {Kind::kWrite, SourceError::read(ec).text};
  }
  const std::string& message() const { return text; }
  bool operator==(const PlainError&) const = default;
};

// Runs plain output. `path` none = standard input read directly. A broken pipe on the
// output (the reader went away) ends the run as a success; a FILE that cannot be opened is
// "cannot open {}: {}".
std::expected<void, PlainError> run_plain(const std::optional<std::filesystem::path>& path,
                                          const TimeFormat& time_format, const ViewSpec& view,
                                          const std::optional<std::vector<std::string>>& columns,
                                          PlainFormat format, int out_fd);

// One table line (header or row): cells joined by two spaces, flex columns written
// whole and padded to their width, the others fitted to their width with "…", every
// cell sanitised, trailing white space removed, then LF. Missing cells are empty.
void write_plain_row(PlainWriter& out, const std::vector<std::string>& cells,
                     const std::vector<Column>& columns);

}  // namespace kesa::cli
