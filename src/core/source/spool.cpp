/*
 * Runs the spool: a worker thread reads the stream chunk by chunk, writes each chunk at its
 * running offset into the temporary file through its own descriptor, and only then publishes the
 * byte count and the chunk's last LF under the shared mutex. Readers take `visible` under that
 * mutex and read the file outside it, so they never see a length beyond bytes already written.
 * `finish` records the end once, from whichever exit the thread takes. Both publishing and
 * finishing notify `grew`, which wakes `wait_for_growth`. `start` creates the file and its writing
 * duplicate before starting the thread, and builds the source only once the thread has started.
 */
#include "core/source/spool.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>
#include <vector>

#include "core/platform/byte_io.hpp"
#include "core/platform/lifecycle.hpp"
#include "core/platform/worker_thread.hpp"

namespace kesa {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

void spool_thread_main(std::shared_ptr<ByteStream> reader, std::shared_ptr<SpoolShared> shared,
                       UniqueFd writer) {
  try {
    std::vector<char> buffer(kSpoolChunkBytes);
    std::uint64_t spooled = 0;
    for (;;) {
      auto got = reader->read(buffer);
      // Checked after the read returns, so bytes read while cancellation arrives are never
      // written; the input ends with the cancel error and `visible` stays at the last complete
      // line.
      if (shared->stop.load(std::memory_order_relaxed)) {
        shared->finish(fmt::format("input read error: {}",
                                   std::make_error_code(std::errc::operation_canceled).message()));
        break;
      }
      if (!got) {
        // EINTR retries the read without ending the input.
        if (got.error() == std::errc::interrupted) continue;
        shared->finish(fmt::format("input read error: {}", got.error().message()));
        break;
      }
      const std::size_t n = *got;
      // A zero read is the clean end: finishing without an error makes a last unterminated line
      // visible.
      if (n == 0) {
        shared->finish(std::nullopt);
        break;
      }
      // Written at the explicit offset `spooled` with pwrite, so no file position is shared with
      // the source's descriptor, and before publishing, so readers never read unwritten bytes.
      if (auto written = pwrite_all(writer.get(), std::string_view(buffer.data(), n), spooled);
          !written) {
        shared->finish(fmt::format("spool write failed: {}", written.error().text));
        break;
      }
      spooled += n;
      // The last LF within this chunk only; a chunk without one leaves `visible` where it was.
      const void* lf = ::memrchr(buffer.data(), '\n', n);
      std::optional<std::size_t> last_lf;
      if (lf != nullptr) last_lf = static_cast<const char*>(lf) - buffer.data();
      shared->publish_chunk(n, last_lf);
    }
  } catch (const std::exception& e) {
    shared->finish(fmt::format("input read error: {}", e.what()));
  } catch (...) {
    shared->finish(std::string("input read error: unknown failure"));
  }
  writer.reset();
  reader.reset();
}

}  // namespace

std::expected<std::size_t, std::error_code> FdStream::read(std::span<char> buffer) {
  const ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
  // EINTR arrives here as std::errc::interrupted, which the spool thread retries.
  if (n < 0) return std::unexpected(last_error());
  return static_cast<std::size_t>(n);
}

void SpoolShared::publish_chunk(std::uint64_t n, std::optional<std::size_t> last_lf) {
  {
    std::lock_guard lock(mutex);
    // After `finish` the record is frozen, so a late chunk changes nothing.
    if (progress.done) return;
    const std::uint64_t old = progress.spooled;
    progress.spooled += n;
    // Example: 100 bytes already spooled, a 10-byte chunk with its last LF at index 6 gives
    // spooled 110 and visible 107.
    if (last_lf) progress.visible = old + *last_lf + 1;
  }
  // Notified after the lock is released, so woken waiters do not block on the mutex at once.
  grew.notify_all();
}

void SpoolShared::finish(std::optional<std::string> error) {
  {
    std::lock_guard lock(mutex);
    if (progress.done) return;
    progress.done = true;
    // With an error the unterminated tail stays hidden; only a clean end shows it.
    if (!error) progress.visible = progress.spooled;
    progress.error = std::move(error);
  }
  grew.notify_all();
}

SpoolProgress SpoolShared::snapshot() {
  std::lock_guard lock(mutex);
  return progress;
}

std::string spool_directory() {
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  if (dir != nullptr && *dir != '\0') return dir;
  return "/tmp";
}

std::expected<UniqueFd, std::error_code> create_spool_file(const std::string& dir,
                                                           bool allow_tmpfile) {
  if (allow_tmpfile) {
    // O_EXCL keeps the anonymous file from ever being linked into the file system.
    UniqueFd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600));
    if (fd) return fd;
    // Any failure other than "the file system cannot do this" is final: the fallback would
    // fail the same way.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
      return std::unexpected(last_error());
    }
  }
  std::string name = dir;
  // Example: "/tmp" becomes "/tmp/kesa-spool-XXXXXX"; mkostemp replaces the six X's in place.
  if (name.empty() || name.back() != '/') name += '/';
  name += "kesa-spool-XXXXXX";
  UniqueFd fd;
  {
    // Named only between these two calls; no way out may leave it there.
    lifecycle::PathCreation creation;
    // When the guard refuses new paths, no file is created and the call fails with
    // operation_canceled.
    if (creation.refused())
      return std::unexpected(std::make_error_code(std::errc::operation_canceled));
    fd = UniqueFd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd) return std::unexpected(last_error());
    // Unlinked at once: from here on the file exists only through our descriptors.
    if (::unlink(name.c_str()) != 0) return std::unexpected(last_error());
  }
  // Sets the mode on the descriptor itself, after the name is already gone.
  if (::fchmod(fd.get(), 0600) != 0) return std::unexpected(last_error());
  return fd;
}

SpoolSource::SpoolSource(std::string display_name, std::shared_ptr<SpoolShared> shared,
                         UniqueFd file, std::uint64_t generation)
    : display_name_(std::move(display_name)),
      shared_(std::move(shared)),
      file_(std::move(file)),
      generation_(generation) {}

std::expected<std::shared_ptr<SpoolSource>, SourceError> SpoolSource::start(
    std::unique_ptr<ByteStream> reader, std::string display_name) {
  return start(std::move(reader), std::move(display_name), process_workers());
}

std::expected<std::shared_ptr<SpoolSource>, SourceError> SpoolSource::start(
    std::unique_ptr<ByteStream> reader, std::string display_name, WorkerOwner& owner) {
  auto file = create_spool_file(spool_directory());
  if (!file) return std::unexpected(SourceError::create_spool(file.error()));
  // The duplicate is at least 3, so it never takes a standard descriptor, and is close-on-exec;
  // the thread closes its copy independently of the source's `file`.
  UniqueFd writer(::fcntl(file->get(), F_DUPFD_CLOEXEC, 3));
  if (!writer) return std::unexpected(SourceError::create_spool(last_error()));
  auto shared = std::make_shared<SpoolShared>();
  auto started = owner.start(
      "kesa-spool",
      [reader = std::shared_ptr<ByteStream>(std::move(reader)), shared,
       writer = std::make_shared<UniqueFd>(std::move(writer))]() mutable {
        spool_thread_main(std::move(reader), shared, std::move(*writer));
      },
      [weak = std::weak_ptr<SpoolShared>(shared)] {
        if (auto alive = weak.lock()) alive->stop.store(true, std::memory_order_relaxed);
      });
  // No source is built; `file` closes its descriptor on return.
  if (!started) {
    return std::unexpected(SourceError::create_spool(started.error()));
  }
  return std::make_shared<SpoolSource>(std::move(display_name), std::move(shared), std::move(*file),
                                       draw_generation());
}

std::uint64_t SpoolSource::len() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->progress.visible;
}

bool SpoolSource::is_complete() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->progress.done;
}

std::optional<std::string> SpoolSource::error() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->progress.error;
}

std::expected<std::size_t, SourceError> SpoolSource::read_at(std::uint64_t offset,
                                                             std::span<char> buffer) const {
  // `len()` is taken once per call, so a read stops at the complete lines published so far; a file
  // shorter than that fails with kUnexpectedEof.
  return read_fully_at(file_.get(), offset, len(), buffer, kUnexpectedEof);
}

void SpoolSource::wait_for_growth(std::uint64_t known_len, std::chrono::nanoseconds timeout) const {
  // The deadline is fixed before locking, so time spent waiting for the mutex counts against
  // `timeout`.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(shared_->mutex);
  // The predicate covers spurious wake-ups, and `done` ends the wait so a finished spool never
  // blocks for the whole timeout.
  shared_->grew.wait_until(lock, deadline, [&] {
    return shared_->progress.visible > known_len || shared_->progress.done;
  });
}

}  // namespace kesa
