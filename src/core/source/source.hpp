// The one opened input of a run, and the only way any part of the program reads it.
//
// A `Source` is shared through `std::shared_ptr<Source>` (`SourceHandle`); every operation is
// const and safe to call from any number of threads at once. Two implementations exist:
// `FileSource` (a regular file served as a snapshot of its size at opening, immutable, no lock)
// and `SpoolSource` (core/source/spool.hpp: a stream copied into a private temporary file while it
// is read). Each opening draws a random 64-bit generation; anything taken from a source (records,
// cursors, selections) carries it so that positions from an earlier opening are seen as stale.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "core/platform/unique_fd.hpp"

namespace kesa {

// Failure to open or read a source. `message()` is the text shown to the user, e.g. after
// "kesa: " at start-up or as the message of a browser-mode "IO" error. `{detail}` is the
// system's text for the I/O error, or a fixed text (see below); `{path}` is the path as
// displayed, sanitised.
struct SourceError {
  enum class Kind : std::uint8_t {
    kOpen,         // "cannot open {path}: {detail}"
    kIsDirectory,  // "{path} is a directory"
    kRead,         // "read error: {detail}"
    kCreateSpool,  // "cannot create spool file: {detail}"
  };
  Kind kind = Kind::kRead;
  std::string text;

  static SourceError open(std::string_view path, const std::error_code& ec);
  static SourceError is_directory(std::string_view path);
  static SourceError read(const std::error_code& ec);
  static SourceError read(std::string_view detail);
  static SourceError create_spool(const std::error_code& ec);

  const std::string& message() const { return text; }
  bool operator==(const SourceError&) const = default;
};

// Fixed details of short reads: a snapshot file that shrank under us, and a spool file that
// ended below its published length (which cannot happen unless the file is tampered with).
inline constexpr const char* kTruncatedWhileReading = "file was truncated while reading";
inline constexpr const char* kUnexpectedEof = "unexpected end of file";

// Reads min(buffer.size(), len - offset) bytes of `fd` at `offset` (none at or past `len`),
// retrying short reads and EINTR. A file that ends before that fails with `early_end_detail`.
std::expected<std::size_t, SourceError> read_fully_at(int fd, std::uint64_t offset,
                                                      std::uint64_t len, std::span<char> buffer,
                                                      const char* early_end_detail);

// Answer of `Source::check_change`.
struct SourceChange {
  enum Kind {
    kUnchanged,
    kGrew,     // the file is now larger than the snapshot
    kChanged,  // `text`: "file was truncated", "file was modified" or "cannot stat file: {}"
  };
  Kind kind = kUnchanged;
  std::string text;

  bool operator==(const SourceChange&) const = default;
};

class Source {
 public:
  virtual ~Source() = default;

  // Random number drawn for this opening; constant for the life of the source.
  virtual std::uint64_t generation() const = 0;
  // Bytes that may be read now; a reader never reads at or past it. May grow (spool only).
  virtual std::uint64_t len() const = 0;
  // True once `len` will not grow any more.
  virtual bool is_complete() const = 0;
  // Fills `buffer` from `offset`: returns exactly min(buffer.size(), len() - offset), or 0 at
  // or past `len()`. Never returns a short count without an error, so callers need no retry
  // loop. Does not allocate.
  virtual std::expected<std::size_t, SourceError> read_at(std::uint64_t offset,
                                                          std::span<char> buffer) const = 0;
  // Name shown to the user: the file name, or "<stdin>".
  virtual const std::string& display_name() const = 0;
  // The path as passed in, for a regular file; none for a spool.
  virtual std::optional<std::filesystem::path> path() const = 0;
  // Whether the underlying file changed since opening. Never fails.
  virtual SourceChange check_change() const = 0;
  // Blocks until `len()` exceeds `known_len`, the input is complete, or `timeout` passes.
  // Callers must hold none of their own locks while calling it.
  virtual void wait_for_growth(std::uint64_t known_len, std::chrono::nanoseconds timeout) const = 0;
  // The failure that ended the input early (only a spool has one).
  virtual std::optional<std::string> error() const = 0;
  // A hint that [offset, offset + len) will be read soon, so that scattered reads (sampling)
  // can be fetched from the disk together rather than one after another. Changes nothing that
  // reads return; sources without a use for it ignore it.
  virtual void will_need(std::uint64_t /*offset*/, std::uint64_t /*len*/) const {}
  // As read_at, when the bytes can be read without waiting for a disk; otherwise none, and what
  // `buffer` holds is unspecified. A reader of scattered ranges reads them this way until one
  // is not in memory, and only then announces the rest with will_need: announcing costs a call
  // per range, which buys nothing when the file is in memory. Sources that cannot tell read.
  virtual std::expected<std::optional<std::size_t>, SourceError> read_at_if_cached(
      std::uint64_t offset, std::span<char> buffer) const {
    auto got = read_at(offset, buffer);
    if (!got) return std::unexpected(std::move(got.error()));
    return *got;
  }
};

using SourceHandle = std::shared_ptr<Source>;

// A regular file served as a snapshot: `len` is its size at opening and never changes; growth
// and rewrites are only reported by `check_change`. Immutable after `open`, so lock-free.
class FileSource final : public Source {
 public:
  // Finishes opening `file` (a regular file opened read-only, close-on-exec): reads its
  // metadata (failure: kRead; the file is closed), keeps size and last-write time, draws the
  // generation.
  static std::expected<std::shared_ptr<FileSource>, SourceError> open(UniqueFd file,
                                                                      std::filesystem::path path,
                                                                      std::string display_name);

  std::uint64_t generation() const override { return generation_; }
  std::uint64_t len() const override { return len_; }
  bool is_complete() const override { return true; }
  std::expected<std::size_t, SourceError> read_at(std::uint64_t offset,
                                                  std::span<char> buffer) const override;
  const std::string& display_name() const override { return display_name_; }
  std::optional<std::filesystem::path> path() const override { return path_; }
  // Compares the open file's size and last-write time with the snapshot; a path that now
  // names another file (rotation) is reported as truncated (smaller) or modified.
  SourceChange check_change() const override;
  void wait_for_growth(std::uint64_t, std::chrono::nanoseconds) const override {}
  std::optional<std::string> error() const override { return std::nullopt; }
  void will_need(std::uint64_t offset, std::uint64_t len) const override;
  std::expected<std::optional<std::size_t>, SourceError> read_at_if_cached(
      std::uint64_t offset, std::span<char> buffer) const override;

  // Public for std::make_shared; use `open`.
  struct Snapshot {
    std::optional<std::chrono::system_clock::time_point> modified;
    std::uint64_t len = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
  };
  FileSource(UniqueFd file, std::filesystem::path path, std::string display_name, Snapshot snapshot,
             std::uint64_t generation);

 private:
  std::filesystem::path path_;
  std::string display_name_;
  std::optional<std::chrono::system_clock::time_point> modified_;
  UniqueFd file_;
  std::uint64_t len_;
  std::uint64_t generation_;
  std::uint64_t device_;
  std::uint64_t inode_;
};

// Opens FILE: a directory is kIsDirectory; a regular file becomes a `FileSource`; anything
// else (a FIFO, a character device, ...) is spooled like standard input, with the path's last
// component as display name and no `path`. Nothing stays open after a failure.
std::expected<SourceHandle, SourceError> open_path_source(const std::filesystem::path& path);

// Spools the process's standard input; display name "<stdin>". Takes over descriptor 0 (a
// duplicate of it), so call it once, at start-up.
std::expected<SourceHandle, SourceError> open_stdin_source();

// The display name of a path: its last component, or the whole path when it has none (a root,
// a path ending in ".."); invalid UTF-8 becomes U+FFFD.
std::string display_name_of(const std::filesystem::path& path);

// 8 random bytes from getrandom(), little-endian; the wall clock in nanoseconds if that fails.
std::uint64_t draw_generation();

}  // namespace kesa
