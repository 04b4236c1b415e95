// A stream (standard input, a FIFO, a device) made seekable: the "kesa-spool" thread copies it,
// in 256 KiB chunks, into an anonymous private temporary file that `SpoolSource` serves through
// the `Source` interface. Readers see only complete lines until the input ends.
//
// Ownership: the source and its spool thread (a worker of a `WorkerOwner`) share `SpoolShared`;
// each holds its own descriptor of the temporary file, which the kernel removes when both are
// closed or the process ends, however it ends (O_TMPFILE, or a file unlinked right after creation).
// The mutex guards only `SpoolProgress` and is never held during file I/O; the condition variable
// announces every change of `visible` and `done`. All `Source` operations may be called from any
// thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "core/platform/unique_fd.hpp"
#include "core/source/source.hpp"

namespace kesa {

class WorkerOwner;  // core/platform/worker_thread.hpp

inline constexpr std::size_t kSpoolChunkBytes = 256 * 1024;

// A byte stream the spool copies from. `read` returns 0 at the end of the input; the spool
// retries EINTR itself (std::errc::interrupted) and ends on any other error.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  virtual std::expected<std::size_t, std::error_code> read(std::span<char> buffer) = 0;
};

// A `ByteStream` over an owned descriptor (a pipe, a FIFO, a device, standard input).
class FdStream final : public ByteStream {
 public:
  explicit FdStream(UniqueFd fd) : fd_(std::move(fd)) {}
  std::expected<std::size_t, std::error_code> read(std::span<char> buffer) override;

 private:
  UniqueFd fd_;
};

struct SpoolProgress {
  std::optional<std::string> error;  // "input read error: {}" or "spool write failed: {}"
  std::uint64_t spooled = 0;         // bytes written to the temporary file
  std::uint64_t visible = 0;         // just past the last LF written; = spooled after a clean end
  bool done = false;                 // the input has ended; nothing changes afterwards
};

// State shared by a `SpoolSource` and its thread.
struct SpoolShared {
  std::mutex mutex;
  std::condition_variable grew;
  SpoolProgress progress;
  // Set by the owner's cancel: the thread ends after its current read ("input read error:
  // Operation canceled"). A read blocked on a stalled input delays that until data arrives.
  std::atomic<bool> stop{false};

  // Records a chunk of `n` bytes whose last LF is at `last_lf` (index within the chunk).
  void publish_chunk(std::uint64_t n, std::optional<std::size_t> last_lf);
  // Marks the end of the input: a clean end (no error) makes a last unterminated line visible;
  // with an error `visible` stays at the last complete line.
  void finish(std::optional<std::string> error);
  SpoolProgress snapshot();
};

class SpoolSource final : public Source {
 public:
  // Creates the temporary file (in $TMPDIR, else /tmp) and its writing duplicate, starts the
  // "kesa-spool" thread copying `reader` as a worker of `owner`, draws the generation.
  // Failures: kCreateSpool.
  static std::expected<std::shared_ptr<SpoolSource>, SourceError> start(
      std::unique_ptr<ByteStream> reader, std::string display_name, WorkerOwner& owner);
  // The same, owned by `process_workers()`.
  static std::expected<std::shared_ptr<SpoolSource>, SourceError> start(
      std::unique_ptr<ByteStream> reader, std::string display_name);

  std::uint64_t generation() const override { return generation_; }
  std::uint64_t len() const override;
  bool is_complete() const override;
  std::expected<std::size_t, SourceError> read_at(std::uint64_t offset,
                                                  std::span<char> buffer) const override;
  const std::string& display_name() const override { return display_name_; }
  std::optional<std::filesystem::path> path() const override { return std::nullopt; }
  SourceChange check_change() const override { return {}; }
  void wait_for_growth(std::uint64_t known_len, std::chrono::nanoseconds timeout) const override;
  std::optional<std::string> error() const override;

  // A copy of the progress record (tests, diagnostics).
  SpoolProgress progress() const { return shared_->snapshot(); }

  // Public for std::make_shared; use `start`.
  SpoolSource(std::string display_name, std::shared_ptr<SpoolShared> shared, UniqueFd file,
              std::uint64_t generation);

 private:
  std::string display_name_;
  std::shared_ptr<SpoolShared> shared_;
  UniqueFd file_;
  std::uint64_t generation_;
};

// Creates the anonymous private temporary file in `dir`: O_TMPFILE|O_EXCL (never linkable),
// or, when `allow_tmpfile` is false or the file system refuses it, a 0600 file made with
// mkostemp and unlinked at once. Close-on-exec, opened for reading and writing.
std::expected<UniqueFd, std::error_code> create_spool_file(const std::string& dir,
                                                           bool allow_tmpfile = true);

// $TMPDIR when set and not empty, else "/tmp".
std::string spool_directory();

}  // namespace kesa
