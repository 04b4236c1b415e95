// Randomly named files created exclusively in a directory, and the rename that moves one into
// place: the platform side of writing an export safely.
//
// A `TempFile` owns its descriptor and its directory entry: dropping it without `persist`
// closes the file and removes it. While it exists its path is registered for removal when the
// process ends without running destructors (lifecycle.hpp). One thread uses a `TempFile` at a time;
// the name generator keeps its state per thread, so any thread may create files.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/platform/byte_io.hpp"
#include "core/platform/lifecycle.hpp"

namespace kesa {

inline constexpr int kTempNameChars = 6;
inline constexpr int kTempNameAttempts = 65536;

// `count` characters drawn from A-Z, a-z and 0-9 by a fast, non-cryptographic generator.
std::string random_name_chars(std::size_t count);

// Writes a path as a quoted string, with quotes, backslashes and controls escaped.
std::string quote_path(const std::filesystem::path& path);

class TempFile {
 public:
  TempFile() = default;
  TempFile(int fd, std::filesystem::path path)
      : fd_(fd), path_(std::move(path)), registered_(path_, lifecycle::PathKind::kFile) {}
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { remove(); }

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  bool valid() const { return fd_ >= 0; }

  // Flushes the file's data to the disk (fsync).
  std::expected<void, IoError> sync();
  // Closes the descriptor and removes the directory entry; does nothing when already done.
  void remove();

  // Renames the file to `target`, replacing whatever is there when `replace` is set, otherwise
  // failing with kAlreadyExists when anything is there. On success the file is closed and no
  // longer removed by this object; on failure it is still owned (and removed when dropped).
  std::expected<void, IoError> persist(const std::filesystem::path& target, bool replace);

 private:
  int fd_ = -1;
  std::filesystem::path path_;
  lifecycle::RemoveOnExit registered_;
};

// Creates `dir`/`prefix`+6 random characters+`suffix` exclusively (readable and writable, mode
// 0666 less the umask, close-on-exec), drawing a new name on each collision. After 65536
// collisions: kAlreadyExists "too many temporary files exist". The error text carries
// " at path " and the quoted path (the attempted file, or `dir` after the collisions).
// A relative `dir` is made absolute with the current directory first.
std::expected<TempFile, IoError> create_temp_file(const std::filesystem::path& dir,
                                                  std::string_view prefix, std::string_view suffix);

}  // namespace kesa
