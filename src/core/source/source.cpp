/*
 * Opens input for viewing. A path naming a regular file becomes a FileSource read with pread up to
 * a fixed length; any other openable non-directory path, and standard input, becomes a SpoolSource
 * fed by an FdStream. FileSource::open records a stat snapshot (size, mtime, device, inode) and a
 * generation value, and reads never pass that recorded size. check_change later compares the
 * descriptor and the path against the snapshot to report growth, truncation, modification or
 * replacement. The SourceError factories build the messages for the failures raised here.
 */
#include "core/source/source.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/source/spool.hpp"
#include "core/text/display.hpp"
#include "core/text/utf8.hpp"

namespace kesa {
namespace {

// Must run right after the failing call, before anything else can change errno.
std::error_code last_error() { return {errno, std::system_category()}; }

// The system's text for an errno value, without the "Error N" decorations of some libcs.
std::string error_text(const std::error_code& ec) { return ec.message(); }

// Seconds plus nanoseconds, cast to the clock's own tick; a coarser clock truncates the
// nanoseconds.
std::chrono::system_clock::time_point to_time_point(const struct timespec& ts) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

}  // namespace

SourceError SourceError::open(std::string_view path, const std::error_code& ec) {
  return {Kind::kOpen,
          fmt::format("cannot open {}: {}", sanitize_text(path).view(), error_text(ec))};
}
SourceError SourceError::is_directory(std::string_view path) {
  return {Kind::kIsDirectory, fmt::format("{} is a directory", sanitize_text(path).view())};
}
// The error_code form passes its message text to the string form, so both get the "read error: "
// prefix.
SourceError SourceError::read(const std::error_code& ec) { return read(error_text(ec)); }
SourceError SourceError::read(std::string_view detail) {
  return {Kind::kRead, fmt::format("read error: {}", detail)};
}
SourceError SourceError::create_spool(const std::error_code& ec) {
  return {Kind::kCreateSpool, fmt::format("cannot create spool file: {}", error_text(ec))};
}

// Example: "/var/log/syslog" gives "syslog", and "logs/./" gives "logs". "a/.." and "/" have no
// naming last part, so the whole path is shown. Either way the bytes go through lossy_utf8.
std::string display_name_of(const std::filesystem::path& path) {
  // The last component that names something; "." components are skipped, ".." names nothing.
  std::string last;
  bool found = false;
  for (const auto& part : path) {
    const std::string& s = part.native();
    if (s.empty() || s == "." || s == "/") continue;
    last = s;
    found = true;
  }
  if (!found || last == "..") return lossy_utf8(path.native());
  return lossy_utf8(last);
}

// Eight bytes from getrandom are assembled little-endian, with bytes[0] lowest. EINTR is retried;
// any other error or a zero return falls back to the wall clock in nanoseconds. A clock before the
// epoch gives 1.
std::uint64_t draw_generation() {
  unsigned char bytes[8];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got == sizeof bytes) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
  }
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return 1;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

FileSource::FileSource(UniqueFd file, std::filesystem::path path, std::string display_name,
                       Snapshot snapshot, std::uint64_t generation)
    : path_(std::move(path)),
      display_name_(std::move(display_name)),
      modified_(snapshot.modified),
      file_(std::move(file)),
      len_(snapshot.len),
      generation_(generation),
      device_(snapshot.device),
      inode_(snapshot.inode) {}

std::expected<std::shared_ptr<FileSource>, SourceError> FileSource::open(UniqueFd file,
                                                                         std::filesystem::path path,
                                                                         std::string display_name) {
  struct stat st {};
  // errno is saved before file.reset(), because closing the descriptor could overwrite it.
  if (::fstat(file.get(), &st) != 0) {
    const auto ec = last_error();
    file.reset();
    return std::unexpected(SourceError::read(ec));
  }
  Snapshot snapshot;
  snapshot.modified = to_time_point(st.st_mtim);
  // len_ comes from this single fstat, so reads through this object stop there even if the file
  // grows later.
  snapshot.len = static_cast<std::uint64_t>(st.st_size);
  snapshot.device = static_cast<std::uint64_t>(st.st_dev);
  snapshot.inode = static_cast<std::uint64_t>(st.st_ino);
  return std::make_shared<FileSource>(std::move(file), std::move(path), std::move(display_name),
                                      snapshot, draw_generation());
}

// Reads exactly min(buffer size, len - offset) bytes, looping because pread may return fewer. A
// zero return before that means the file now ends before len, and is reported with
// early_end_detail. Example: len 100, offset 90 and a 64-byte buffer read 10 bytes.
std::expected<std::size_t, SourceError> read_fully_at(int fd, std::uint64_t offset,
                                                      std::uint64_t len, std::span<char> buffer,
                                                      const char* early_end_detail) {
  if (offset >= len || buffer.empty()) return 0;
  const std::size_t n =
      static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), len - offset));
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r =
        ::pread(fd, buffer.data() + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SourceError::read(last_error()));
    }
    if (r == 0) return std::unexpected(SourceError::read(early_end_detail));
    done += static_cast<std::size_t>(r);
  }
  return n;
}

void FileSource::will_need(std::uint64_t offset, std::uint64_t len) const {
  if (offset >= len_) return;
  // Clamped to the recorded length: offset 90 with len 50 on a 100-byte source advises 10 bytes.
  len = std::min(len, len_ - offset);
  // Advice only: a failure costs speed, never correctness.
  (void)::posix_fadvise(file_.get(), static_cast<off_t>(offset), static_cast<off_t>(len),
                        POSIX_FADV_WILLNEED);
}

// Returns none unless all the bytes can be read without waiting. A short nonblocking read also
// gives none, even though some bytes landed in buffer. Only EOPNOTSUPP falls back to a blocking
// read_at.
std::expected<std::optional<std::size_t>, SourceError> FileSource::read_at_if_cached(
    std::uint64_t offset, std::span<char> buffer) const {
  if (offset >= len_ || buffer.empty()) return std::size_t{0};
  const std::size_t n =
      static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), len_ - offset));
  struct iovec part {
    buffer.data(), n
  };
  for (;;) {
    // RWF_NOWAIT: the read fails with EAGAIN rather than wait for the device, and may stop
    // short where the cached bytes end.
    const ssize_t r = ::preadv2(file_.get(), &part, 1, static_cast<off_t>(offset), RWF_NOWAIT);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno == EAGAIN) return std::nullopt;
    if (r < 0 && errno != EOPNOTSUPP) return std::unexpected(SourceError::read(last_error()));
    if (r == static_cast<ssize_t>(n)) return n;
    if (r < 0) break;  // the file system cannot tell: read as usual
    return std::nullopt;
  }
  auto got = read_at(offset, buffer);
  if (!got) return std::unexpected(std::move(got.error()));
  return *got;
}

std::expected<std::size_t, SourceError> FileSource::read_at(std::uint64_t offset,
                                                            std::span<char> buffer) const {
  return read_fully_at(file_.get(), offset, len_, buffer, kTruncatedWhileReading);
}

// The first check that applies decides: stat failure, then replacement under the path, then size,
// then mtime.
SourceChange FileSource::check_change() const {
  struct stat st {};
  if (::fstat(file_.get(), &st) != 0) {
    return {SourceChange::kChanged, fmt::format("cannot stat file: {}", error_text(last_error()))};
  }
  // Log rotation replaces the file under its path: the open file may be unchanged while the
  // path now names another one. A path that names nothing for now is not a change yet.
  struct stat at_path {};
  if (::stat(path_.c_str(), &at_path) == 0 &&
      (static_cast<std::uint64_t>(at_path.st_dev) != device_ ||
       static_cast<std::uint64_t>(at_path.st_ino) != inode_)) {
    return {SourceChange::kChanged, static_cast<std::uint64_t>(at_path.st_size) < len_
                                        ? "file was truncated"
                                        : "file was modified"};
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size < len_) return {SourceChange::kChanged, "file was truncated"};
  // Growth carries no message. Equal size with the recorded mtime returns an empty SourceChange.
  // Equal size with no recorded time, or a different one, counts as modified.
  if (size > len_) return {SourceChange::kGrew, {}};
  if (modified_ && *modified_ == to_time_point(st.st_mtim)) return {};
  return {SourceChange::kChanged, "file was modified"};
}

std::expected<SourceHandle, SourceError> open_path_source(const std::filesystem::path& path) {
  const std::string shown = lossy_utf8(path.native());
  struct stat st {};
  // Stat on the path first, so missing paths and directories are reported before any open.
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(SourceError::open(shown, last_error()));
  if (S_ISDIR(st.st_mode)) return std::unexpected(SourceError::is_directory(shown));
  // O_NOCTTY keeps a terminal device from becoming the controlling terminal, and O_CLOEXEC keeps
  // the descriptor out of child processes.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd) return std::unexpected(SourceError::open(shown, last_error()));
  // Decide on what was actually opened, so a path swapped between stat and open cannot make a
  // directory or a FIFO pass for a regular file.
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return std::unexpected(SourceError::read(last_error()));
  if (S_ISDIR(opened.st_mode)) return std::unexpected(SourceError::is_directory(shown));
  std::string name = display_name_of(path);
  // Only regular files get random access. FIFOs, terminals and other non-directories are copied
  // into a spool through an FdStream.
  if (S_ISREG(opened.st_mode)) {
    auto source = FileSource::open(std::move(fd), path, std::move(name));
    if (!source) return std::unexpected(std::move(source.error()));
    return SourceHandle(std::move(*source));
  }
  auto spool = SpoolSource::start(std::make_unique<FdStream>(std::move(fd)), std::move(name));
  if (!spool) return std::unexpected(std::move(spool.error()));
  return SourceHandle(std::move(*spool));
}

std::expected<SourceHandle, SourceError> open_stdin_source() {
  // Duplicates stdin to the lowest free descriptor of at least 3, close-on-exec, so the spool owns
  // its own descriptor and closing it leaves descriptor 0 open.
  UniqueFd in(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3));
  // A failed duplicate is reported as a spool creation error.
  if (!in) return std::unexpected(SourceError::create_spool(last_error()));
  auto spool = SpoolSource::start(std::make_unique<FdStream>(std::move(in)), "<stdin>");
  if (!spool) return std::unexpected(std::move(spool.error()));
  return SourceHandle(std::move(*spool));
}

}  // namespace kesa
