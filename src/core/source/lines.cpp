/*
 * Finds line boundaries and reads lines with a byte cap, either by offset from a random-access
 * Source or in order from a BufferedStream. The Source routines keep no state between calls.
 * Forward scans start with a 4 KiB block and go on in 64 KiB ones; counting and backward scans use
 * 64 KiB windows. On the stream side, CappedLineReader remembers only whether a truncated line's
 * tail is still unread, and sits over FdBufferedStream. That stream's fill and consume pair lends
 * its buffer, and its read_to_lf can read a long line straight into the caller's string. Both
 * capped readers stop copying through a buffer once a line passes about 64 KiB.
 */
#include "core/source/lines.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/platform/large_blocks.hpp"
#include "core/source/lf_search.hpp"

namespace kesa {
namespace {

// kSmallBlock + kLargeBlock (68 KiB walked) is where read_line_capped switches to direct reads.
// kLargeBlock alone is where read_capped_line_from does.
constexpr std::size_t kSmallBlock = 4 * 1024;
constexpr std::size_t kLargeBlock = 64 * 1024;
// The most a long line's read brings in at once straight into the line: a line that ends early
// in such a read has its storage touched no further than that.
constexpr std::size_t kLongestDirectRead = 1024 * 1024;

// A read buffer that starts small (most lines are short) and grows once to 64 KiB.
class GrowingBuffer {
 public:
  explicit GrowingBuffer(std::size_t first) : data_(new char[first]), size_(first) {}
  std::span<char> span() { return {data_.get(), size_}; }
  const char* data() const { return data_.get(); }
  // Replaces the storage rather than extending it, so earlier contents are lost. Callers grow only
  // after they are done with the current block. Once the buffer is 64 KiB, further calls do
  // nothing.
  void grow() {
    if (size_ == kLargeBlock) return;
    data_.reset(new char[kLargeBlock]);
    size_ = kLargeBlock;
  }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_;
};

// Index of the first LF among the n bytes at p, or npos. An n of 0 yields npos.
std::size_t find_lf(const char* p, std::size_t n) {
  const void* lf = std::memchr(p, '\n', n);
  return lf == nullptr ? std::string_view::npos
                       : static_cast<std::size_t>(static_cast<const char*>(lf) - p);
}

}  // namespace

// pos is the absolute offset of the next unread byte. line.bytes keeps at most cap bytes, but pos
// keeps advancing to the LF or the end, so span is exact even for a truncated line. Example with
// cap 10 and data "abc\r\n": the first read returns 5 bytes and lf is 4. "abc\r" is appended and
// the CR is seen, so end is offset+3 and next is offset+5. bytes is then cut back to "abc".
std::expected<std::optional<RawLine>, SourceError> read_line_capped(const Source& source,
                                                                    std::uint64_t offset,
                                                                    std::uint64_t cap) {
  if (offset >= source.len()) return std::nullopt;
  RawLine line;
  line.span.start = offset;
  GrowingBuffer buffer(kSmallBlock);
  std::uint64_t pos = offset;
  // Needed when a block starts with LF: the CR belonging to that line end then sits at the end of
  // the block before.
  bool previous_block_ended_in_cr = false;
  // Past the first two blocks the line's bytes are read straight into `line.bytes`, in chunks
  // that grow to kLongestDirectRead, so that no more than one chunk is read past the line.
  bool direct = false;
  // Doubles after each direct read, capped at kLongestDirectRead: 64, 128, 256 KiB and so on up to
  // 1 MiB.
  std::size_t direct_chunk = kLargeBlock;
  for (;;) {
    // Becomes 0 once the cap is reached. The min keeps the unsigned subtraction from wrapping.
    const std::uint64_t room = cap - std::min<std::uint64_t>(cap, line.bytes.size());
    // With the cap reached, direct mode falls back to reading into buffer only to find the line's
    // end, keeping nothing.
    const bool into_line = direct && room > 0;
    const char* block = buffer.data();
    std::size_t n = 0;
    if (into_line) {
      std::string& bytes = line.bytes;
      if (bytes.size() == bytes.capacity()) {
        // What the source holds from `offset` bounds the line; a source that grew since (a
        // spool) grows the storage by half at least.
        const std::uint64_t held = source.len() - std::min(source.len(), offset);
        if (held > bytes.size()) {
          // Reserves only when the source holds more than is kept. Example: with 100 KiB kept and
          // 120 KiB held after offset, need is max(120, 150) = 150 KiB, then clipped to cap.
          const std::uint64_t need = std::max<std::uint64_t>(held, bytes.size() + bytes.size() / 2);
          bytes.reserve(static_cast<std::size_t>(std::min(cap, need)));
        }
      }
      // None when the source holds nothing more: the read below then finds the end.
      const auto want = static_cast<std::size_t>(
          std::min<std::uint64_t>({room, bytes.capacity() - bytes.size(), direct_chunk}));
      direct_chunk = std::min(direct_chunk * 2, kLongestDirectRead);
      const std::size_t had = bytes.size();
      std::optional<SourceError> error;
      // The string grows by want bytes without zeroing them, and the callback returns the size to
      // keep. A short read keeps had plus what arrived. A failing read keeps had and records the
      // error, which is returned after the call.
      bytes.resize_and_overwrite(had + want, [&](char* data, std::size_t) -> std::size_t {
        // What the source holds of them the read fills, every page.
        const std::uint64_t held_here = source.len() - std::min(source.len(), pos);
        prefault_for_fill(data + had,
                          static_cast<std::size_t>(std::min<std::uint64_t>(want, held_here)));
        auto got = source.read_at(pos, std::span<char>(data + had, want));
        if (got) return had + *got;
        error = std::move(got.error());
        return had;
      });
      if (error) return std::unexpected(std::move(*error));
      // block now points at the fresh bytes inside line.bytes, so the LF search and CR check below
      // treat them like the buffer. These bytes are already kept and are not appended again.
      block = bytes.data() + had;
      n = bytes.size() - had;
    } else {
      auto got = source.read_at(pos, buffer.span());
      if (!got) return std::unexpected(std::move(got.error()));
      n = *got;
    }
    // A line far shorter than the storage reserved for it gives the rest back.
    auto done = [&] {
      if (direct && line.bytes.capacity() / 2 > line.bytes.size()) line.bytes.shrink_to_fit();
      return std::move(line);
    };
    // A zero-byte read is the end of the data with no LF: end and next both equal pos, and a
    // trailing CR stays content. truncated compares the whole walked length; 12 bytes with cap 10
    // give 10 kept bytes and truncated true.
    if (n == 0) {
      line.span.end = line.span.next = pos;
      line.span.terminated = false;
      line.truncated = pos - offset > cap;
      return done();
    }
    const std::size_t lf = find_lf(block, n);
    const std::size_t take = lf == std::string_view::npos ? n : lf;
    if (!into_line && room > 0) {
      line.bytes.append(block, static_cast<std::size_t>(std::min<std::uint64_t>(take, room)));
    }
    if (lf != std::string_view::npos) {
      // For an LF first in its block, p > offset rules out an empty line whose LF sits at offset
      // itself. In that case a CR ending the previous block belongs to an earlier line.
      const std::uint64_t p = pos + lf;
      // The line's bytes before its LF end in this block, or (LF first in the block) in the
      // previous one.
      const bool cr = lf > 0 ? content_before_lf({block, lf}).size() < lf
                             : (p > offset && previous_block_ended_in_cr);
      line.span.end = cr ? p - 1 : p;
      line.span.next = p + 1;
      line.span.terminated = true;
      const std::uint64_t content = line.span.end - offset;
      // Drops everything past the content: the CR appended above, or, in direct mode, the bytes
      // read beyond the LF. Content 3 with cap 10 keeps 3 bytes; content 15 with cap 10 keeps 10
      // and is marked truncated.
      line.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(cap, content)));
      line.truncated = content > cap;
      return done();
    }
    previous_block_ended_in_cr = block[n - 1] == '\r';
    pos += n;
    // Direct mode starts once the walked length reaches 68 KiB, normally after the small block and
    // the first large one.
    direct = pos - offset >= kSmallBlock + kLargeBlock;
    buffer.grow();
  }
}

// Returns an absolute offset: pos tracks where each block began, so pos + lf is the LF's position.
// A zero-byte read ends the search with none, and a read error is passed through.
std::expected<std::optional<std::uint64_t>, SourceError> find_newline(const Source& source,
                                                                      std::uint64_t offset) {
  GrowingBuffer buffer(kSmallBlock);
  std::uint64_t pos = offset;
  for (;;) {
    auto got = source.read_at(pos, buffer.span());
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) return std::nullopt;
    const std::size_t lf = find_lf(buffer.data(), *got);
    if (lf != std::string_view::npos) return pos + lf;
    pos += *got;
    buffer.grow();
  }
}

std::expected<std::optional<std::uint64_t>, SourceError> next_line_start(const Source& source,
                                                                         std::uint64_t offset) {
  auto lf = find_newline(source, offset);
  if (!lf) return std::unexpected(std::move(lf.error()));
  if (!*lf) return std::nullopt;
  // Example: len 10 with the LF at 9 gives next 10. That is not below len, so the result is none:
  // a final LF starts no further line.
  const std::uint64_t next = **lf + 1;
  if (next < source.len()) return next;
  return std::nullopt;
}

std::expected<std::optional<std::uint64_t>, SourceError> align_to_line_start(const Source& source,
                                                                             std::uint64_t offset) {
  if (offset >= source.len()) return std::nullopt;
  // Offset 0 is always a line start.
  if (offset == 0) return std::uint64_t{0};
  char before = 0;
  // Only the byte before offset decides: an LF there means offset begins a line. If that read
  // returns no byte, the search falls through to next_line_start.
  auto got = source.read_at(offset - 1, std::span<char>(&before, 1));
  if (!got) return std::unexpected(std::move(got.error()));
  if (*got == 1 && before == '\n') return offset;
  return next_line_start(source, offset);
}

std::expected<std::optional<std::uint64_t>, SourceError> find_prev_newline(const Source& source,
                                                                           std::uint64_t end) {
  // Reads windows of at most 64 KiB backwards from e, moving e to a window's start when it holds
  // no LF. Example: end 100000 reads [34464, 100000) and then [0, 34464). A short read only
  // shortens the view that is searched.
  std::uint64_t e = std::min(end, source.len());
  std::unique_ptr<char[]> buffer(new char[kLargeBlock]);
  while (e > 0) {
    const std::uint64_t s = e > kLargeBlock ? e - kLargeBlock : 0;
    auto got = source.read_at(s, std::span<char>(buffer.get(), static_cast<std::size_t>(e - s)));
    if (!got) return std::unexpected(std::move(got.error()));
    const std::size_t lf = find_last_lf(std::string_view(buffer.get(), *got));
    // find_last_lf gives an index within the window, and s turns it into an absolute offset. The
    // last LF of the nearest window is the last one before end.
    if (lf != std::string_view::npos) return s + lf;
    e = s;
  }
  return std::nullopt;
}

// Reads [from, to) in 64 KiB chunks, with the last chunk clipped to what remains. A zero-byte read
// stops early, so a to past the data counts only the LFs that exist. from >= to returns 0 without
// reading.
std::expected<std::uint64_t, SourceError> count_newlines(const Source& source, std::uint64_t from,
                                                         std::uint64_t to) {
  std::uint64_t count = 0;
  if (from >= to) return count;
  std::unique_ptr<char[]> buffer(new char[kLargeBlock]);
  std::uint64_t pos = from;
  while (pos < to) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kLargeBlock, to - pos));
    auto got = source.read_at(pos, std::span<char>(buffer.get(), want));
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) break;
    count += count_lf(std::string_view(buffer.get(), *got));
    pos += *got;
  }
  return count;
}

// Works only on what one fill returns, so the result may stop short of an LF that lies beyond the
// buffered bytes or beyond out. Example: with "ab\ncd" buffered and out of 10, n is 5, the LF at 2
// cuts it to 3, and "ab\n" is moved and consumed. An empty fill gives 0.
std::expected<std::size_t, std::error_code> BufferedStream::read_to_lf(std::span<char> out) {
  auto buf = fill();
  if (!buf) return std::unexpected(buf.error());
  std::size_t n = std::min(out.size(), buf->size());
  if (const std::size_t lf = find_lf(buf->data(), n); lf != std::string_view::npos) n = lf + 1;
  std::memcpy(out.data(), buf->data(), n);
  consume(n);
  return n;
}

FdBufferedStream::FdBufferedStream(int fd, std::size_t capacity)
    : fd_(fd),
      buffer_(std::make_unique_for_overwrite<char[]>(capacity)),
      capacity_(capacity),
      reach_(std::min(capacity, kLargeBlock)) {}

void FdBufferedStream::on_wait(std::function<void()> hook) {
  struct stat st {};
  // A failing fstat counts as not regular, so the hook is still installed.
  if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) return;
  wait_hook_ = std::move(hook);
}

std::expected<std::size_t, std::error_code> FdBufferedStream::read_some(char* to, std::size_t n) {
  if (wait_hook_) {
    struct pollfd ready {
      fd_, POLLIN, 0
    };
    // A zero-timeout poll returns 0 only when nothing is ready, and only then does the hook run
    // before the blocking read. A poll error skips the hook.
    if (::poll(&ready, 1, 0) == 0) wait_hook_();
  }
  for (;;) {
    const ssize_t got = ::read(fd_, to, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(std::error_code(errno, std::system_category()));
  }
}

std::expected<std::string_view, std::error_code> FdBufferedStream::fill() {
  if (begin_ == end_) {
    // Reads only after every buffered byte is consumed, and restarts at the buffer's start, so
    // nothing needs moving down.
    begin_ = end_ = 0;
    auto got = read_some(buffer_.get(), reach_);
    if (!got) return std::unexpected(got.error());
    end_ = *got;
    // With a 1 MiB capacity, reads ask for 64 KiB, then 128 KiB after a full one, and so on up to
    // 1 MiB. A short read leaves reach_ unchanged.
    if (end_ == reach_) reach_ = std::min(capacity_, reach_ * 2);
  }
  return std::string_view(buffer_.get() + begin_, end_ - begin_);
}

// Clamped to end_, so consuming more than is buffered just empties the buffer.
void FdBufferedStream::consume(std::size_t n) { begin_ = std::min(end_, begin_ + n); }

std::expected<std::size_t, std::error_code> FdBufferedStream::read_to_lf(std::span<char> out) {
  // Buffered bytes must be handed out first to keep the order, so the direct read is used only on
  // an empty buffer.
  if (begin_ < end_ || out.empty()) return BufferedStream::read_to_lf(out);
  // At most a buffer's worth, so that the bytes after an LF fit in the buffer.
  const std::size_t want = std::min(out.size(), capacity_);
  // Small reads are not prefaulted. remaining_hint bounds the prefault to what the file still has;
  // a stream that cannot tell gets none.
  if (want >= kPrefaultBytes) {
    if (const auto left = remaining_hint()) {
      prefault_for_fill(out.data(), static_cast<std::size_t>(std::min<std::uint64_t>(want, *left)));
    }
  }
  auto got = read_some(out.data(), want);
  if (!got) return std::unexpected(got.error());
  const std::size_t lf = find_lf(out.data(), *got);
  // With no LF, every byte read belongs to the line; at the end of input this is 0.
  if (lf == std::string_view::npos) return *got;
  // The bytes after the LF belong to later lines. They move to the buffer's start, where the next
  // fill returns them.
  begin_ = 0;
  end_ = *got - (lf + 1);
  std::memcpy(buffer_.get(), out.data() + lf + 1, end_);
  return lf + 1;
}

// The file size less the descriptor's current offset, plus the bytes buffered but not yet
// consumed. Example: size 1000, offset 600 and 50 buffered give 450. A file that shrank below the
// offset counts only the buffered bytes.
std::optional<std::uint64_t> FdBufferedStream::remaining_hint() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const off_t at = ::lseek(fd_, 0, SEEK_CUR);
  if (at < 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const auto read = static_cast<std::uint64_t>(at);
  return (size > read ? size - read : 0) + (end_ - begin_);
}

std::expected<void, std::error_code> CappedLineReader::copy_rest(
    const std::function<void(std::string_view)>& sink) {
  if (!skip_rest_) return {};
  // A fresh filter for each call: it holds a CR that ends one piece until the next piece shows
  // whether an LF follows.
  LineEndFilter filter;
  for (;;) {
    auto buf = stream_->fill();
    if (!buf) return std::unexpected(buf.error());
    // End of input: a held CR was content and is passed to sink.
    if (buf->empty()) {
      filter.at_end(sink);
      break;
    }
    const std::size_t lf = find_lf(buf->data(), buf->size());
    // Only the bytes before the LF are fed. A CR ending them is held by feed and then dropped by
    // at_lf, because it is the line end's.
    if (lf != std::string_view::npos) {
      filter.feed(buf->substr(0, lf), sink);
      filter.at_lf();
      stream_->consume(lf + 1);
      break;
    }
    filter.feed(*buf, sink);
    stream_->consume(buf->size());
  }
  // Cleared only on success; every error return above leaves skip_rest_ set.
  skip_rest_ = false;
  return {};
}

std::expected<CappedReadResult, std::error_code> read_capped_line_from(CappedLineReader& reader,
                                                                       std::string& line,
                                                                       std::uint64_t cap) {
  if (reader.skip_rest_) {
    // The rest of the line the previous read cut short is skipped.
    auto skipped = reader.copy_rest([](std::string_view) {});
    if (!skipped) return std::unexpected(skipped.error());
  }
  BufferedStream& stream = *reader.stream_;
  line.clear();
  // Short lines come from the stream's buffer. A line that reaches kLargeBlock bytes is long:
  // its storage is reserved once for what the stream says is left, and the rest of it is read
  // straight into that storage below.
  bool first = true;
  while (line.size() < kLargeBlock) {
    auto buf = stream.fill();
    if (!buf) return std::unexpected(buf.error());
    if (buf->empty()) {
      // first tells no input at all (kEnd) from a last line without an LF (kLine, unterminated).
      if (first) return CappedReadResult{CappedRead::kEnd, false};
      return CappedReadResult{CappedRead::kLine, false};
    }
    first = false;
    const std::size_t lf = find_lf(buf->data(), buf->size());
    const std::size_t take = lf == std::string_view::npos ? buf->size() : lf;
    const std::uint64_t room = cap - std::min<std::uint64_t>(cap, line.size());
    // take includes a CR before the LF, so that CR counts against the cap. Example: cap 3 and
    // "abc\r\n" give take 4, which exceeds room 3. "abc" is kept and consumed, and the CR and LF
    // are left for the next call to skip.
    if (take > room) {
      const auto part = static_cast<std::size_t>(room);
      line.append(buf->data(), part);
      stream.consume(part);
      reader.skip_rest_ = true;
      return CappedReadResult{CappedRead::kTruncated, false};
    }
    // left includes the buffered bytes not yet consumed, so line.size() + left is as long as the
    // line can get by the stream's account.
    if (lf == std::string_view::npos && line.size() + take >= kLargeBlock) {
      if (const auto left = stream.remaining_hint()) {
        line.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(cap, line.size() + *left)));
      }
    }
    line.append(buf->data(), take);
    if (lf != std::string_view::npos) {
      stream.consume(lf + 1);
      // Strips the CR that ended the line.
      line.resize(content_before_lf(line).size());
      return CappedReadResult{CappedRead::kLine, true};
    }
    stream.consume(take);
  }
  // Reached only with at least 64 KiB kept and no LF seen. The first phase never keeps more than
  // cap, so cap is at least 64 KiB here and cap - line.size() cannot wrap.
  for (;;) {
    const std::uint64_t room = cap - line.size();
    if (room == 0) {
      // The line holds `cap` bytes: the next byte tells whether they are all of it.
      auto next = stream.fill();
      if (!next) return std::unexpected(next.error());
      if (next->empty()) return CappedReadResult{CappedRead::kLine, false};
      // Any byte other than LF means the line runs past cap bytes. An LF means the cap held all of
      // it; a CR ending it is still removed.
      if (next->front() != '\n') {
        reader.skip_rest_ = true;
        return CappedReadResult{CappedRead::kTruncated, false};
      }
      stream.consume(1);
      line.resize(content_before_lf(line).size());
      return CappedReadResult{CappedRead::kLine, true};
    }
    if (line.size() == line.capacity()) {
      // More than the stream said was left, or it could not tell: grow geometrically, once the
      // stream shows that more comes.
      auto more = stream.fill();
      if (!more) return std::unexpected(more.error());
      if (more->empty()) return CappedReadResult{CappedRead::kLine, false};
      // size is at least 64 KiB here, so this doubles it: 200 KiB kept reserves 400 KiB, clipped
      // to cap.
      line.reserve(static_cast<std::size_t>(
          std::min<std::uint64_t>(cap, std::max<std::size_t>(line.size() * 2, kLargeBlock))));
    }
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(room, line.capacity() - line.size()));
    const std::size_t had = line.size();
    std::error_code error;
    line.resize_and_overwrite(had + want, [&](char* data, std::size_t) -> std::size_t {
      auto got = stream.read_to_lf(std::span<char>(data + had, want));
      if (got) return had + *got;
      error = got.error();
      return had;
    });
    if (error) return std::unexpected(error);
    // Zero bytes added means the end of input, so the line ends unterminated.
    if (line.size() == had) return CappedReadResult{CappedRead::kLine, false};
    // read_to_lf stops at the first LF, so an LF can only be the last byte appended, and checking
    // back() suffices.
    if (line.back() == '\n') {
      line.pop_back();
      line.resize(content_before_lf(line).size());
      return CappedReadResult{CappedRead::kLine, true};
    }
  }
}

}  // namespace kesa
