/*
 * Creates files under random names with exclusive opens and moves them into place.
 * create_temp_file makes the directory absolute and draws names from a per-thread generator until
 * an O_EXCL open succeeds. It hands the descriptor and path to a TempFile, whose constructor
 * registers the path for removal at exit. persist renames the file and drops that registration;
 * remove and the destructor close and unlink it instead.
 */
#include "core/platform/temp_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <utility>

#include "core/text/debug_text.hpp"

namespace kesa {
namespace {

constexpr std::string_view kNameAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// wyrand: fast and good enough to make name collisions rare; names need no secrecy because
// files are created exclusively.
class NameGenerator {
 public:
  NameGenerator() {
    // When getrandom cannot fill the state without blocking, the seed is the clock mixed with the
    // generator's own address, which differs per thread.
    if (getrandom(&state_, sizeof state_, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof state_)) {
      state_ =
          static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
          reinterpret_cast<std::uintptr_t>(this);
    }
  }
  // Each call advances the state by a fixed step and folds the high and low halves of a 128-bit
  // product into one value.
  std::uint64_t next() {
    state_ += 0xa0761d6478bd642fULL;
    unsigned __int128 product =
        static_cast<unsigned __int128>(state_) * (state_ ^ 0xe7037ed1a0b428dbULL);
    return static_cast<std::uint64_t>(product >> 64) ^ static_cast<std::uint64_t>(product);
  }

 private:
  std::uint64_t state_ = 0;
};

// On failure this gives an empty path and fills error; the caller tests for the empty path.
std::filesystem::path absolute_dir(const std::filesystem::path& dir, IoError* error) {
  if (dir.is_absolute()) return dir;
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) {
    *error = IoError::from_errno(ec.value());
    return {};
  }
  return cwd / dir;
}

}  // namespace

std::string random_name_chars(std::size_t count) {
  thread_local NameGenerator generator;
  std::string out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Multiply-shift maps 32 random bits onto 0..61 without a division.
    auto bits = static_cast<std::uint32_t>(generator.next() >> 32);
    out.push_back(kNameAlphabet[(static_cast<std::uint64_t>(bits) * kNameAlphabet.size()) >> 32]);
  }
  return out;
}

std::string quote_path(const std::filesystem::path& path) {
  std::string out;
  append_debug_quoted(out, path.native());
  return out;
}

TempFile::TempFile(TempFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      registered_(std::move(other.registered_)) {}

// This object's own file is removed before it takes the other's, so assigning over a live TempFile
// deletes its file.
TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    remove();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    registered_ = std::move(other.registered_);
  }
  return *this;
}

std::expected<void, IoError> TempFile::sync() {
  if (::fsync(fd_) != 0) return std::unexpected(IoError::from_errno(errno));
  return {};
}

void TempFile::remove() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  ::unlink(path_.c_str());
  registered_ = {};
}

std::expected<void, IoError> TempFile::persist(const std::filesystem::path& target, bool replace) {
  int rc;
  if (replace) {
    rc = ::rename(path_.c_str(), target.c_str());
  } else {
    rc = ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    // EINVAL or ENOSYS means the file system or kernel lacks RENAME_NOREPLACE; any other error,
    // such as EEXIST for an existing target, is returned unchanged.
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // File systems without RENAME_NOREPLACE: a hard link fails on an existing target too.
      rc = ::link(path_.c_str(), target.c_str());
      if (rc == 0) ::unlink(path_.c_str());
    }
  }
  if (rc != 0) return std::unexpected(IoError::from_errno(errno));
  // The file now lives at target, so its registration is dropped and the descriptor closed;
  // remove() then finds fd_ at -1 and does nothing.
  registered_ = {};
  ::close(fd_);
  fd_ = -1;
  return {};
}

std::expected<TempFile, IoError> create_temp_file(const std::filesystem::path& dir,
                                                  std::string_view prefix,
                                                  std::string_view suffix) {
  IoError cwd_error;
  std::filesystem::path base = absolute_dir(dir, &cwd_error);
  if (base.empty()) {
    cwd_error.text += " at path " + quote_path(dir);
    return std::unexpected(std::move(cwd_error));
  }
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    std::filesystem::path path =
        base / fmt::format("{}{}{}", prefix, random_name_chars(kTempNameChars), suffix);
    // When the guard refuses new paths, creation stops with ECANCELED. The guard lives until the
    // return, so it spans both the open and the TempFile's registration.
    lifecycle::PathCreation creation;
    if (creation.refused()) return std::unexpected(IoError::from_errno(ECANCELED));
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return TempFile(fd, std::move(path));
    // A taken name or an interrupted open draws a new name and uses up one of the attempts.
    if (errno == EEXIST || errno == EINTR) continue;
    IoError error = IoError::from_errno(errno);
    error.text += " at path " + quote_path(path);
    return std::unexpected(std::move(error));
  }
  return std::unexpected(IoError{IoError::Kind::kAlreadyExists, 0,
                                 "too many temporary files exist at path " + quote_path(base)});
}

}  // namespace kesa
